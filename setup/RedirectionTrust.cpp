#include "setup/RedirectionTrust.h"

#include "appframe/KernelFunction.h"

#include <windows.h>

void EnforceRedirectionTrust() {
    // Windows 8 brought the function, a Windows 10 update the policy: older
    // systems lack one or the other and are left as they are.
    using SetPolicyFunction = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    auto setPolicy = KernelFunction<SetPolicyFunction>("SetProcessMitigationPolicy");
    if (setPolicy == nullptr)
        return;
    PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy = {};
    policy.EnforceRedirectionTrust = 1;
    setPolicy(ProcessRedirectionTrustPolicy, &policy, sizeof(policy));
}
