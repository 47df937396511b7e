// The operations' names, as the module's messages carry them.
#pragma once

inline constexpr wchar_t kEnableOperation[] = L"EnableLogonStartup";
inline constexpr wchar_t kDisableOperation[] = L"DisableLogonStartup";
inline constexpr wchar_t kQueryOperation[] = L"IsLogonStartupEnabled";
