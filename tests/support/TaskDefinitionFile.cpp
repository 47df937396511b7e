/*
 * Turns a task record into XML and back, and keeps that XML as UTF-8 files in the scheduler's
 * folder. Writing goes through TaskDefinitionXml and then WriteTaskDefinitionFile, reading through
 * ReadTaskDefinitionFile and then ParseTaskDefinitionXml. The parser is a plain text search that
 * relies on the shape the writer gives: no element inside another of its own name, and the
 * settings in a fixed order. The name tables serve both directions, so an entry added there is
 * written and read alike.
 */
#include "tests/support/TaskDefinitionFile.h"

#include "common/Scoped.h"

#include <cwchar>
#include <initializer_list>
#include <utility>

namespace {

// Also sets the order of the triggers after reading, since the parser looks for one type after the
// other. A daily trigger stands for every CalendarTrigger.
const std::pair<TASK_TRIGGER_TYPE2, const wchar_t*> kTriggerElements[] = {
    {TASK_TRIGGER_LOGON, L"LogonTrigger"}, {TASK_TRIGGER_BOOT, L"BootTrigger"},
    {TASK_TRIGGER_TIME, L"TimeTrigger"},   {TASK_TRIGGER_DAILY, L"CalendarTrigger"},
    {TASK_TRIGGER_IDLE, L"IdleTrigger"},   {TASK_TRIGGER_REGISTRATION, L"RegistrationTrigger"},
};

const std::pair<TASK_LOGON_TYPE, const wchar_t*> kLogonTypes[] = {
    {TASK_LOGON_NONE, L"None"},
    {TASK_LOGON_PASSWORD, L"Password"},
    {TASK_LOGON_S4U, L"S4U"},
    {TASK_LOGON_INTERACTIVE_TOKEN, L"InteractiveToken"},
    {TASK_LOGON_GROUP, L"Group"},
    {TASK_LOGON_SERVICE_ACCOUNT, L"ServiceAccount"},
    {TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD, L"InteractiveTokenOrPassword"},
};

const std::pair<TASK_INSTANCES_POLICY, const wchar_t*> kInstancePolicies[] = {
    {TASK_INSTANCES_PARALLEL, L"Parallel"},
    {TASK_INSTANCES_QUEUE, L"Queue"},
    {TASK_INSTANCES_IGNORE_NEW, L"IgnoreNew"},
    {TASK_INSTANCES_STOP_EXISTING, L"StopExisting"},
};

// Gives an empty text, not null, for a value outside the table, so that the result can go straight
// into a string.
template <typename Value, size_t N>
const wchar_t* NameOf(const std::pair<Value, const wchar_t*> (&names)[N], Value value) {
    for (const auto& name : names)
        if (name.first == value)
            return name.second;
    return L"";
}

// Leaves value as it was when the text is unknown, so a caller's default stays in force.
template <typename Value, size_t N>
bool ValueOf(const std::pair<Value, const wchar_t*> (&names)[N], const std::wstring& text,
             Value& value) {
    for (const auto& name : names)
        if (text == name.second) {
            value = name.first;
            return true;
        }
    return false;
}

// Works on one character at a time, so the ampersands it adds are not escaped again: a<b&c becomes
// a&lt;b&amp;c. Quotes are included because the principal's id is written as an attribute.
std::wstring Escaped(const std::wstring& text) {
    std::wstring escaped;
    for (wchar_t c : text) {
        switch (c) {
        case L'&':
            escaped += L"&amp;";
            break;
        case L'<':
            escaped += L"&lt;";
            break;
        case L'>':
            escaped += L"&gt;";
            break;
        case L'"':
            escaped += L"&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// One pass from left to right, never looking again at what it has put out: &amp;lt; gives &lt; and
// not a bare <. Replacing one entity after the other over the whole text could decode twice.
std::wstring Unescaped(const std::wstring& text) {
    static const std::pair<const wchar_t*, wchar_t> kEntities[] = {
        {L"&amp;", L'&'}, {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&quot;", L'"'}};
    std::wstring plain;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& entity : kEntities) {
            const size_t length = wcslen(entity.first);
            if (text.compare(i, length, entity.first) == 0) {
                plain += entity.second;
                i += length;
                replaced = true;
                break;
            }
        }
        // An ampersand that starts none of the four entities is kept as it stands.
        if (!replaced)
            plain += text[i++];
    }
    return plain;
}

// The spelling matters: Flag takes exactly "true" for true.
const wchar_t* Bool(bool value) {
    return value ? L"true" : L"false";
}

// Escapes the text but not the name, so callers pass plain text and must not escape it first.
void Element(std::wstring& xml, const wchar_t* indent, const wchar_t* name,
             const std::wstring& text) {
    xml += std::wstring(indent) + L"<" + name + L">" + Escaped(text) + L"</" + name + L">\n";
}

// The text of the first element of that name at or after `from` and before
// `end`; `next` is set past it. False when there is none.
bool Find(const std::wstring& xml, const wchar_t* name, size_t from, size_t end, std::wstring& text,
          size_t* next = nullptr) {
    // Without the closing bracket, so that a tag with attributes, such as Actions with its
    // Context, is found too.
    const std::wstring open = std::wstring(L"<") + name;
    const std::wstring close = std::wstring(L"</") + name + L">";
    size_t start = xml.find(open, from);
    while (start != std::wstring::npos && start < end) {
        // The name must end here, or a search for Exec would stop at ExecutionTimeLimit and one
        // for Principal at Principals.
        const wchar_t after = start + open.size() < xml.size() ? xml[start + open.size()] : L'\0';
        if (after == L'>' || after == L' ')
            break;
        start = xml.find(open, start + 1);
    }
    if (start == std::wstring::npos || start >= end)
        return false;
    const size_t body = xml.find(L'>', start);
    // The first closing tag of that name ends the element, so an element nested in one of the same
    // name would cut it short.
    const size_t finish = xml.find(close, body);
    if (body == std::wstring::npos || finish == std::wstring::npos || finish > end)
        return false;
    // In <Id>a</Id> the body bracket is at 3 and the closing tag at 5, so the text is the one
    // character at 4 and next becomes 10. The text stays escaped, which lets callers search it for
    // inner elements.
    text = xml.substr(body + 1, finish - body - 1);
    if (next)
        *next = finish + close.size();
    return true;
}

// A missing element and an empty one both give an empty text. Unescaping comes last, after the
// tags have been found.
std::wstring Text(const std::wstring& xml, const wchar_t* name) {
    std::wstring text;
    Find(xml, name, 0, xml.size(), text);
    return Unescaped(text);
}

// The fallback counts only when the element is missing; a text other than "true" reads as false.
bool Flag(const std::wstring& xml, const wchar_t* name, bool fallback) {
    std::wstring text;
    if (!Find(xml, name, 0, xml.size(), text))
        return fallback;
    return text == L"true";
}

// The value of an attribute in the opening tag of the first element `name`.
std::wstring Attribute(const std::wstring& xml, const wchar_t* name, const wchar_t* attribute) {
    // The space after the name asks for a tag with attributes and keeps Principals from matching
    // Principal.
    const size_t start = xml.find(std::wstring(L"<") + name + L" ");
    if (start == std::wstring::npos)
        return {};
    const size_t tagEnd = xml.find(L'>', start);
    const std::wstring key = std::wstring(attribute) + L"=\"";
    const size_t at = xml.find(key, start);
    // A match behind the tag's end belongs to some later element.
    if (at == std::wstring::npos || at > tagEnd)
        return {};
    // The next quote is the end of the value, since Escaped writes quotes inside it as &quot;.
    const size_t valueEnd = xml.find(L'"', at + key.size());
    return Unescaped(xml.substr(at + key.size(), valueEnd - at - key.size()));
}

std::wstring TasksFolder() {
    wchar_t windows[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    // A 32-bit program reaches the real System32 through Sysnative.
    BOOL wow64 = FALSE;
    // Sysnative exists only for 32-bit programs on 64-bit Windows, so the choice follows the
    // process. If the call fails, wow64 stays FALSE and System32 is used.
    IsWow64Process(GetCurrentProcess(), &wow64);
    return std::wstring(windows) + (wow64 ? L"\\Sysnative\\Tasks" : L"\\System32\\Tasks");
}

} // namespace

// Turns NameOf's empty text into null, by which a caller can tell a type that has no element here.
const wchar_t* TriggerElement(TASK_TRIGGER_TYPE2 type) {
    const wchar_t* name = NameOf(kTriggerElements, type);
    return *name ? name : nullptr;
}

// Each trigger must have a type listed in kTriggerElements, because its element name is joined to
// the text and must not be null. Empty optional texts are left out, which reads back the same, as
// Text gives an empty text for them.
std::wstring TaskDefinitionXml(const TaskDefinitionRecord& d) {
    // The declared encoding must match the one WriteTaskDefinitionFile converts to.
    std::wstring xml = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       L"<Task version=\"1.2\" "
                       L"xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";
    xml += L"  <RegistrationInfo>\n";
    if (!d.author.empty())
        Element(xml, L"    ", L"Author", d.author);
    if (!d.description.empty())
        Element(xml, L"    ", L"Description", d.description);
    xml += L"  </RegistrationInfo>\n  <Triggers>\n";
    for (const auto& trigger : d.triggers) {
        const wchar_t* name = TriggerElement(trigger->type);
        xml += std::wstring(L"    <") + name + L">\n";
        if (!trigger->id.empty())
            Element(xml, L"      ", L"Id", trigger->id);
        Element(xml, L"      ", L"Enabled", Bool(trigger->enabled));
        // A calendar trigger needs a schedule. The record holds no interval, so it is one day each
        // time, and the parser does not read it.
        if (trigger->type == TASK_TRIGGER_DAILY)
            xml += L"      <ScheduleByDay>\n        <DaysInterval>1</DaysInterval>\n"
                   L"      </ScheduleByDay>\n";
        xml += std::wstring(L"    </") + name + L">\n";
    }
    xml +=
        L"  </Triggers>\n  <Principals>\n    <Principal id=\"" + Escaped(d.principalId) + L"\">\n";
    if (!d.userId.empty())
        Element(xml, L"      ", L"UserId", d.userId);
    if (!d.groupId.empty())
        Element(xml, L"      ", L"GroupId", d.groupId);
    Element(xml, L"      ", L"LogonType", NameOf(kLogonTypes, d.logonType));
    // A run level other than the highest is written as the least one, and the parser reads it back
    // by the same rule.
    Element(xml, L"      ", L"RunLevel",
            d.runLevel == TASK_RUNLEVEL_HIGHEST ? L"HighestAvailable" : L"LeastPrivilege");
    xml += L"    </Principal>\n  </Principals>\n  <Settings>\n";
    Element(xml, L"    ", L"MultipleInstancesPolicy",
            NameOf(kInstancePolicies, d.multipleInstances));
    Element(xml, L"    ", L"DisallowStartIfOnBatteries", Bool(d.disallowStartIfOnBatteries));
    Element(xml, L"    ", L"StopIfGoingOnBatteries", Bool(d.stopIfGoingOnBatteries));
    Element(xml, L"    ", L"AllowHardTerminate", Bool(d.allowHardTerminate));
    xml += L"    <IdleSettings>\n";
    Element(xml, L"      ", L"StopOnIdleEnd", Bool(d.stopOnIdleEnd));
    xml += L"    </IdleSettings>\n";
    // Has to stay behind the idle settings, because the parser starts its search for this element
    // at their closing tag.
    Element(xml, L"    ", L"Enabled", Bool(d.enabled));
    Element(xml, L"    ", L"ExecutionTimeLimit", d.executionTimeLimit);
    // The context names the principal that the actions run as, so it must be the same id as above.
    xml += L"  </Settings>\n  <Actions Context=\"" + Escaped(d.principalId) + L"\">\n";
    for (const auto& action : d.actions) {
        xml += L"    <Exec>\n";
        Element(xml, L"      ", L"Command", action->path);
        if (!action->arguments.empty())
            Element(xml, L"      ", L"Arguments", action->arguments);
        if (!action->workingDirectory.empty())
            Element(xml, L"      ", L"WorkingDirectory", action->workingDirectory);
        xml += L"    </Exec>\n";
    }
    xml += L"  </Actions>\n</Task>\n";
    return xml;
}

bool ParseTaskDefinitionXml(const std::wstring& xml, TaskDefinitionRecord& d) {
    std::wstring section;
    // Tested before d is touched, so a refused text leaves the caller's record unchanged. Past
    // this point missing elements do not make the parse fail.
    if (xml.find(L"<Task ") == std::wstring::npos)
        return false;
    d = TaskDefinitionRecord{};
    d.author = Text(xml, L"Author");
    d.description = Text(xml, L"Description");
    if (Find(xml, L"Triggers", 0, xml.size(), section)) {
        // Triggers come back grouped by type: a TimeTrigger written before a LogonTrigger is read
        // after it.
        for (const auto& element : kTriggerElements) {
            std::wstring body;
            size_t at = 0;
            // Find moves at past each element, so the loop goes on to the next one and ends when
            // none is left.
            while (Find(section, element.second, at, section.size(), body, &at)) {
                auto trigger = std::make_shared<TaskTriggerRecord>();
                trigger->type = element.first;
                trigger->enabled = Flag(body, L"Enabled", true);
                trigger->id = Text(body, L"Id");
                d.triggers.push_back(trigger);
            }
        }
    }
    d.principalId = Attribute(xml, L"Principal", L"id");
    // The whole text can be searched for this and the next few names, as the writer uses them in
    // the principal alone.
    d.userId = Text(xml, L"UserId");
    d.groupId = Text(xml, L"GroupId");
    // The result is not needed: with an unknown or missing name the fresh record keeps its
    // default.
    ValueOf(kLogonTypes, Text(xml, L"LogonType"), d.logonType);
    d.runLevel =
        Text(xml, L"RunLevel") == L"HighestAvailable" ? TASK_RUNLEVEL_HIGHEST : TASK_RUNLEVEL_LUA;
    std::wstring settings;
    // Cut out first, because Enabled also occurs in the triggers, which come earlier in the text.
    Find(xml, L"Settings", 0, xml.size(), settings);
    ValueOf(kInstancePolicies, Text(settings, L"MultipleInstancesPolicy"), d.multipleInstances);
    // The fallbacks of these flags equal the defaults in TaskDefinitionRecord.
    d.disallowStartIfOnBatteries = Flag(settings, L"DisallowStartIfOnBatteries", true);
    d.stopIfGoingOnBatteries = Flag(settings, L"StopIfGoingOnBatteries", true);
    d.allowHardTerminate = Flag(settings, L"AllowHardTerminate", true);
    d.stopOnIdleEnd = Flag(settings, L"StopOnIdleEnd", true);
    d.executionTimeLimit = Text(settings, L"ExecutionTimeLimit");
    // The task's own Enabled follows the idle settings in its settings.
    const size_t idleEnd = settings.find(L"</IdleSettings>");
    std::wstring enabled;
    // A missing element counts as enabled. Without idle settings the search begins at the start of
    // the settings.
    d.enabled = !Find(settings, L"Enabled", idleEnd == std::wstring::npos ? 0 : idleEnd,
                      settings.size(), enabled) ||
                enabled == L"true";
    if (Find(xml, L"Actions", 0, xml.size(), section)) {
        std::wstring body;
        size_t at = 0;
        while (Find(section, L"Exec", at, section.size(), body, &at)) {
            auto action = std::make_shared<TaskExecRecord>();
            action->path = Text(body, L"Command");
            action->arguments = Text(body, L"Arguments");
            action->workingDirectory = Text(body, L"WorkingDirectory");
            d.actions.push_back(action);
        }
    }
    return true;
}

// The name is joined as it is, so a task in a subfolder needs that folder to exist already.
std::wstring TaskDefinitionPath(const std::wstring& name) {
    return TasksFolder() + L"\\" + name;
}

bool ReadTaskDefinitionFile(const std::wstring& name, std::wstring& xml) {
    ScopedHandle file(CreateFileW(TaskDefinitionPath(name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    // All bytes are gathered before converting, since a UTF-8 character may lie across two buffers
    // of 4096.
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    // For an empty file the length is 0, which gives an empty text and still true.
    xml.assign(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), xml.data(),
                        length);
    return true;
}

bool WriteTaskDefinitionFile(const std::wstring& name, const std::wstring& xml) {
    // The result is ignored because the folder usually exists; if it cannot be made, opening the
    // file fails below.
    CreateDirectoryW(TasksFolder().c_str(), nullptr);
    // The first call measures and the second converts. With the length passed in, no terminator is
    // counted or written.
    const int size = WideCharToMultiByte(CP_UTF8, 0, xml.data(), static_cast<int>(xml.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, xml.data(), static_cast<int>(xml.size()), bytes.data(), size,
                        nullptr, nullptr);
    ScopedHandle file(CreateFileW(TaskDefinitionPath(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    // A short write counts as a failure too, though the file then remains with what was written.
    DWORD written = 0;
    return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
           written == bytes.size();
}
