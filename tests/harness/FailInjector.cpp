// Runs a program with one call of one Windows function failing, as Windows
// fails it, or with the program ended at that call, and counts the calls of
// every function the program imports.
//
//   FailInjector /table:FILE /report:FILE [/fail:NAME:K | /cut:NAME:K] [/timeout:SECONDS]
//                PROGRAM [ARGS...]
//
// The program runs under this tool as its debugger and stops at its entry
// point, where the loader has filled its import slots and none of its own
// code has run. Each slot of a function in the table (failure_returns.txt)
// then leads to a thunk written into the program: it counts the call and, on
// call K of NAME, returns the table's failure value with its last error
// instead of calling the function. With /cut the thunk ends the program
// there instead, before the call takes effect, as a power loss or a time
// limit that kills it would (NtTerminateProcess of itself, exit code
// kCutExitCode); any function the table names may be cut, even one it never
// fails. The counts are read back when the program has ended. Only a program
// of this tool's own size (x86 or x64).
//
// The report, one item a line (UTF-8):
//   trace TEXT        a debug string that ended with a line break (without it)
//   trace-part TEXT   a debug string without a line break
//   calls NAME A-B... the calls made since the line before, before a trace
//                     line and before the counts (the call log: which calls of
//                     each function lie between two trace lines)
//   exception CODE first|unhandled
//   unlisted NAME     an imported function without a row: not counted
//   count NAME N      calls of a function, in import order
//   failed NAME K     the call that was made to fail happened
//   end exit CODE | end cut | end timeout | end crashed
//                     (end cut: the program was ended at the chosen call)
// Exit code 0 when the program ran (whatever its end), 2 for usage or table
// errors, 3 when the program could not be started.
#include "common/Scoped.h"
#include "tools/DebugStringRunner.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

// How a row of the table treats its function.
enum class Kind { Fail, Count, Data };

struct Row {
    std::string name;
    Kind kind = Kind::Count;
    std::uint64_t value = 0;
    bool setsLastError = false;
    DWORD lastError = 0;
    unsigned argumentBytes = 0;
};

struct Named {
    const char* name;
    std::int64_t value;
};

#define KIT_NAMED(x)                                                                               \
    { #x, static_cast < std::int64_t>(x) }
// Failure returns and last errors the table may name.
const Named kNames[] = {
    {"FALSE", 0},
    {"NULL", 0},
    {"INVALID_HANDLE_VALUE", -1},
    {"INVALID_FILE_ATTRIBUTES", 0xFFFFFFFF},
    {"WAIT_FAILED", 0xFFFFFFFF},
    KIT_NAMED(DRIVE_UNKNOWN),
    KIT_NAMED(E_FAIL),
    KIT_NAMED(E_OUTOFMEMORY),
    KIT_NAMED(E_ACCESSDENIED),
    KIT_NAMED(DISP_E_BADVARTYPE),
    KIT_NAMED(ERROR_FILE_NOT_FOUND),
    KIT_NAMED(ERROR_ACCESS_DENIED),
    KIT_NAMED(ERROR_INVALID_HANDLE),
    KIT_NAMED(ERROR_NOT_ENOUGH_MEMORY),
    KIT_NAMED(ERROR_GEN_FAILURE),
    KIT_NAMED(ERROR_NOT_READY),
    KIT_NAMED(ERROR_SHARING_VIOLATION),
    KIT_NAMED(ERROR_INVALID_PARAMETER),
    KIT_NAMED(ERROR_INSUFFICIENT_BUFFER),
    KIT_NAMED(ERROR_MOD_NOT_FOUND),
    KIT_NAMED(ERROR_PROC_NOT_FOUND),
    KIT_NAMED(ERROR_FILENAME_EXCED_RANGE),
    KIT_NAMED(ERROR_PARTIAL_COPY),
    KIT_NAMED(ERROR_NO_UNICODE_TRANSLATION),
    KIT_NAMED(ERROR_NO_SUCH_PRIVILEGE),
    KIT_NAMED(ERROR_NONE_MAPPED),
    KIT_NAMED(ERROR_INVALID_SECURITY_DESCR),
    KIT_NAMED(ERROR_ALLOTTED_SPACE_EXCEEDED),
    KIT_NAMED(ERROR_INSTALL_PACKAGE_OPEN_FAILED),
};
#undef KIT_NAMED

bool ParseValue(const std::string& text, std::int64_t& value) {
    for (const Named& named : kNames)
        if (text == named.name) {
            value = named.value;
            return true;
        }
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0';
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string::npos)
            break;
        size_t end = line.find_first_of(" \t\r", start);
        if (end == std::string::npos)
            end = line.size();
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

bool ReadTable(const wchar_t* path, std::vector<Row>& rows) {
    FILE* file = _wfopen(path, L"rb");
    if (file == nullptr) {
        fwprintf(stderr, L"FailInjector: cannot read the table %ls\n", path);
        return false;
    }
    char buffer[512];
    int number = 0;
    bool good = true;
    while (fgets(buffer, sizeof(buffer), file)) {
        ++number;
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> fields = Fields(line);
        if (fields.empty())
            continue;
        Row row;
        std::int64_t value = 0;
        bool rowGood = fields.size() == 4;
        if (rowGood) {
            row.name = fields[0];
            if (fields[1] == "data")
                row.kind = Kind::Data;
            else if (fields[1] == "never" || fields[1] == "runtime")
                row.kind = Kind::Count;
            else if ((rowGood = ParseValue(fields[1], value))) {
                row.kind = Kind::Fail;
                row.value = static_cast<std::uint64_t>(value);
            }
            if (rowGood && fields[2] != "-") {
                row.setsLastError = true;
                rowGood = ParseValue(fields[2], value);
                row.lastError = static_cast<DWORD>(value);
            }
            row.argumentBytes = static_cast<unsigned>(std::strtoul(fields[3].c_str(), nullptr, 10));
        }
        if (!rowGood) {
            fwprintf(stderr, L"FailInjector: line %d of the table is not understood: %hs\n", number,
                     line.c_str());
            good = false;
        }
        rows.push_back(row);
    }
    fclose(file);
    return good;
}

const Row* FindRow(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& row : rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

// What a thunk keeps in the program, one block per function.
struct ThunkData {
    std::uint32_t count;
    std::uint32_t failAt; // 0: never
    std::uint64_t original;
};
static_assert(sizeof(ThunkData) == 16, "the thunks address the block's fields by offset");
const size_t kThunkCodeSize = 64;
// The exit code of a program ended at the chosen call.
const DWORD kCutExitCode = 0xC0DE0C07;

void Put(std::vector<BYTE>& code, std::initializer_list<BYTE> bytes) {
    code.insert(code.end(), bytes);
}
void Put32(std::vector<BYTE>& code, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        code.push_back(static_cast<BYTE>(value >> (8 * i)));
}

#ifdef _WIN64
// rip-relative displacement from the end of the instruction being written
// (`after` bytes after the current end of code) to `target`.
std::uint32_t Relative(std::uintptr_t codeAt, const std::vector<BYTE>& code, size_t after,
                       std::uintptr_t target) {
    return static_cast<std::uint32_t>(target - (codeAt + code.size() + after));
}
#endif

// The thunk's machine code at codeAt for the block at dataAt:
//   mov eax, 1 / lock xadd [count], eax / inc eax / cmp eax, [failAt]
//   je fail / jmp [original]
//   fail: set the thread's last error / mov (r|e)ax, value / ret (argument bytes)
// or, with terminate set (the program's own NtTerminateProcess):
//   fail: NtTerminateProcess(current process, kCutExitCode), which does not return
std::vector<BYTE> ThunkCode(const Row& row, std::uintptr_t codeAt, std::uintptr_t dataAt,
                            std::uintptr_t terminate) {
    std::vector<BYTE> code;
    const std::uintptr_t count = dataAt + offsetof(ThunkData, count);
    const std::uintptr_t failAt = dataAt + offsetof(ThunkData, failAt);
    const std::uintptr_t original = dataAt + offsetof(ThunkData, original);
    Put(code, {0xB8, 1, 0, 0, 0});
#ifdef _WIN64
    Put(code, {0xF0, 0x0F, 0xC1, 0x05});
    Put32(code, Relative(codeAt, code, 4, count));
    Put(code, {0xFF, 0xC0, 0x3B, 0x05});
    Put32(code, Relative(codeAt, code, 4, failAt));
    Put(code, {0x74, 0x06, 0xFF, 0x25});
    Put32(code, Relative(codeAt, code, 4, original));
    if (terminate != 0) {
        // sub rsp, 40 / mov rcx, -1 / mov edx, code / mov rax, terminate / call rax
        Put(code, {0x48, 0x83, 0xEC, 0x28, 0x48, 0xC7, 0xC1, 0xFF, 0xFF, 0xFF, 0xFF, 0xBA});
        Put32(code, kCutExitCode);
        Put(code, {0x48, 0xB8});
        Put32(code, static_cast<std::uint32_t>(terminate));
        Put32(code, static_cast<std::uint32_t>(static_cast<std::uint64_t>(terminate) >> 32));
        Put(code, {0xFF, 0xD0});
        return code;
    }
    if (row.setsLastError) {
        // The TEB's self pointer at gs:[0x30], its LastErrorValue at 0x68.
        Put(code, {0x65, 0x48, 0x8B, 0x04, 0x25, 0x30, 0, 0, 0, 0xC7, 0x80, 0x68, 0, 0, 0});
        Put32(code, row.lastError);
    }
    Put(code, {0x48, 0xB8});
    Put32(code, static_cast<std::uint32_t>(row.value));
    Put32(code, static_cast<std::uint32_t>(row.value >> 32));
    Put(code, {0xC3});
#else
    (void)codeAt;
    Put(code, {0xF0, 0x0F, 0xC1, 0x05});
    Put32(code, count);
    Put(code, {0xFF, 0xC0, 0x3B, 0x05});
    Put32(code, failAt);
    Put(code, {0x74, 0x06, 0xFF, 0x25});
    Put32(code, original);
    if (terminate != 0) {
        // push code / push -1 / mov eax, terminate / call eax
        Put(code, {0x68});
        Put32(code, kCutExitCode);
        Put(code, {0x6A, 0xFF, 0xB8});
        Put32(code, static_cast<std::uint32_t>(terminate));
        Put(code, {0xFF, 0xD0});
        return code;
    }
    if (row.setsLastError) {
        // The TEB's LastErrorValue at fs:[0x34].
        Put(code, {0x64, 0xC7, 0x05, 0x34, 0, 0, 0});
        Put32(code, row.lastError);
    }
    Put(code, {0xB8});
    Put32(code, static_cast<std::uint32_t>(row.value));
    // stdcall functions remove their arguments; cdecl ones (0 bytes) do not.
    if (row.argumentBytes == 0)
        Put(code, {0xC3});
    else
        Put(code, {0xC2, static_cast<BYTE>(row.argumentBytes),
                   static_cast<BYTE>(row.argumentBytes >> 8)});
#endif
    return code;
}

template <typename T> bool Read(HANDLE process, std::uintptr_t at, T& value) {
    return ReadProcessMemory(process, reinterpret_cast<void*>(at), &value, sizeof(value),
                             nullptr) != 0;
}

bool WriteSlot(HANDLE process, std::uintptr_t slot, std::uintptr_t value) {
    DWORD old = 0;
    void* at = reinterpret_cast<void*>(slot);
    if (!VirtualProtectEx(process, at, sizeof(value), PAGE_READWRITE, &old))
        return false;
    const bool written = WriteProcessMemory(process, at, &value, sizeof(value), nullptr) != 0;
    VirtualProtectEx(process, at, sizeof(value), old, &old);
    return written;
}

// An import slot of the program and the function it holds.
struct Slot {
    std::string name;
    std::uintptr_t at;
};

// One library's slots by name; its name table lies beside them, entry for entry.
void AddSlots(HANDLE process, std::uintptr_t base, DWORD namesRva, DWORD slotsRva,
              std::vector<Slot>& slots) {
    const std::uintptr_t names = base + namesRva;
    for (size_t i = 0;; ++i) {
        IMAGE_THUNK_DATA entry{};
        if (!Read(process, names + i * sizeof(entry), entry) || entry.u1.AddressOfData == 0)
            break;
        if (IMAGE_SNAP_BY_ORDINAL(entry.u1.Ordinal))
            continue;
        char name[256] = {};
        ReadProcessMemory(process,
                          reinterpret_cast<void*>(base + entry.u1.AddressOfData +
                                                  offsetof(IMAGE_IMPORT_BY_NAME, Name)),
                          name, sizeof(name) - 1, nullptr);
        slots.push_back({name, base + slotsRva + i * sizeof(IMAGE_THUNK_DATA)});
    }
}

// The program's import slots by name, read out of its memory: those of its
// import table, then those of its delay-import table. A delay-import slot
// leads to the code that loads the library, and Setup's (setup/
// DelayedImports.cpp) looks the function up on every call and leaves the slot
// as it is: the thunk counts every call, and a call it fails loads nothing.
std::vector<Slot> ImportSlots(HANDLE process, std::uintptr_t base) {
    std::vector<Slot> slots;
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS nt{};
    if (!Read(process, base, dos) || !Read(process, base + dos.e_lfanew, nt))
        return slots;
    const IMAGE_DATA_DIRECTORY& imports =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (std::uintptr_t at = base + imports.VirtualAddress;;
         at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR library{};
        if (!Read(process, at, library) || library.Name == 0)
            break;
        AddSlots(process, base,
                 library.OriginalFirstThunk ? library.OriginalFirstThunk : library.FirstThunk,
                 library.FirstThunk, slots);
    }
    const IMAGE_DATA_DIRECTORY& delayed =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    // Up to the all-zero descriptor that closes them, within the directory's size.
    const size_t libraries =
        delayed.VirtualAddress ? delayed.Size / sizeof(IMAGE_DELAYLOAD_DESCRIPTOR) : 0;
    for (size_t i = 0; i < libraries; ++i) {
        const std::uintptr_t at =
            base + delayed.VirtualAddress + i * sizeof(IMAGE_DELAYLOAD_DESCRIPTOR);
        IMAGE_DELAYLOAD_DESCRIPTOR library{};
        if (!Read(process, at, library) || library.DllNameRVA == 0)
            break;
        AddSlots(process, base, library.ImportNameTableRVA, library.ImportAddressTableRVA, slots);
    }
    return slots;
}

class Report : public DebugRunSink {
  public:
    Report(FILE* out, const std::vector<Row>& rows, const std::string& failName, unsigned failAt,
           bool cut)
        : out_(out), rows_(rows), failName_(failName), failAt_(failAt), cut_(cut) {}

    // Whether the program was ended at the chosen call.
    bool Cut() const {
        for (const auto& [name, index] : hooked_)
            if (cut_ && name == failName_ && data_[index].count >= failAt_)
                return true;
        return false;
    }

    void Text(const wchar_t* piece, size_t length, DebugTextEnd end) override {
        text_.append(piece, length);
        if (end == DebugTextEnd::More)
            return;
        const bool lineEnd = !text_.empty() && text_.back() == L'\n';
        if (lineEnd)
            text_.pop_back();
        for (wchar_t& c : text_)
            if (c == L'\n' || c == L'\r')
                c = L' ';
        CallLog();
        Line(lineEnd ? "trace " : "trace-part ", text_);
        text_.clear();
    }

    void Exception(DWORD code, const void*, bool firstChance) override {
        fprintf(out_, "exception 0x%08lX %s\n", static_cast<unsigned long>(code),
                firstChance ? "first" : "unhandled");
    }

    void AtEntryPoint(HANDLE process, void* imageBase) override {
        const std::vector<Slot> slots =
            ImportSlots(process, reinterpret_cast<std::uintptr_t>(imageBase));
        std::vector<std::pair<Slot, const Row*>> hooked;
        for (const Slot& slot : slots) {
            const Row* row = FindRow(rows_, slot.name);
            if (row == nullptr)
                fprintf(out_, "unlisted %s\n", slot.name.c_str());
            else if (row->kind != Kind::Data)
                hooked.push_back({slot, row});
        }
        if (hooked.empty())
            return;
        const size_t codeSize = hooked.size() * kThunkCodeSize;
        BYTE* block = SharedBlock(process, codeSize + hooked.size() * sizeof(ThunkData));
        if (block == nullptr) {
            fprintf(out_, "error no memory for the thunks in the program\n");
            return;
        }
        data_ = reinterpret_cast<ThunkData*>(view_.get() + codeSize);
        logged_.assign(hooked.size(), 0);
        const std::uintptr_t terminate = cut_ ? TheirTerminate(process) : 0;
        if (cut_ && terminate == 0) {
            fprintf(out_, "error the program's NtTerminateProcess is not this tool's\n");
            return;
        }
        for (size_t i = 0; i < hooked.size(); ++i) {
            const Slot& slot = hooked[i].first;
            const Row& row = *hooked[i].second;
            const std::uintptr_t codeAt =
                reinterpret_cast<std::uintptr_t>(block) + i * kThunkCodeSize;
            const std::uintptr_t dataAt =
                reinterpret_cast<std::uintptr_t>(block) + codeSize + i * sizeof(ThunkData);
            ThunkData& data = data_[i];
            std::uintptr_t original = 0;
            Read(process, slot.at, original);
            data.original = original;
            const bool chosen = slot.name == failName_ && (cut_ || row.kind == Kind::Fail);
            data.failAt = chosen ? failAt_ : 0;
            const std::vector<BYTE> code =
                ThunkCode(row, codeAt, dataAt, chosen && cut_ ? terminate : 0);
            memcpy(view_.get() + i * kThunkCodeSize, code.data(), code.size());
            if (!WriteSlot(process, slot.at, codeAt)) {
                fprintf(out_, "error %s could not be redirected\n", slot.name.c_str());
                continue;
            }
            hooked_.push_back({slot.name, i});
        }
        FlushInstructionCache(process, block, codeSize);
    }

    // The program's memory is gone by its exit event under Wine; the counts
    // live on in this process's view of the block.
    void Ended(HANDLE) override {
        CallLog();
        for (const auto& [name, index] : hooked_) {
            const ThunkData& data = data_[index];
            fprintf(out_, "count %s %u\n", name.c_str(), data.count);
            if (data.failAt != 0 && data.count >= data.failAt)
                fprintf(out_, "%s %s %u\n", cut_ ? "cut" : "failed", name.c_str(), data.failAt);
        }
    }

  private:
    // The calls made since the last call log line (the program is stopped
    // at its debug event, so the counts hold still).
    void CallLog() {
        std::string line;
        for (const auto& [name, index] : hooked_) {
            const std::uint32_t count = data_[index].count;
            if (count == logged_[index])
                continue;
            line += " " + name + " " + std::to_string(logged_[index] + 1);
            if (count > logged_[index] + 1)
                line += "-" + std::to_string(count);
            logged_[index] = count;
        }
        if (!line.empty())
            fprintf(out_, "calls%s\n", line.c_str());
    }

    // NtTerminateProcess in the program: ntdll lies where it lies in this
    // process, which the first bytes of the function confirm.
    static std::uintptr_t TheirTerminate(HANDLE process) {
        const auto ours = reinterpret_cast<std::uintptr_t>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtTerminateProcess")));
        BYTE theirs[16] = {};
        if (ours == 0 || !Read(process, ours, theirs))
            return 0;
        return memcmp(theirs, reinterpret_cast<const void*>(ours), sizeof(theirs)) == 0 ? ours : 0;
    }

    void Line(const char* kind, const std::wstring& text) {
        const int bytes = WideCharToMultiByte(
            CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(),
                            bytes, nullptr, nullptr);
        fprintf(out_, "%s%s\n", kind, utf8.c_str());
    }

    FILE* out_;
    const std::vector<Row>& rows_;
    std::string failName_;
    unsigned failAt_;
    bool cut_;
    std::vector<std::uint32_t> logged_;
    // The thunks and their blocks: a section mapped into both processes;
    // returns the program's view of it.
    BYTE* SharedBlock(HANDLE process, size_t size) {
        using MapViewFn = LONG(NTAPI*)(HANDLE, HANDLE, PVOID*, ULONG_PTR, SIZE_T, PLARGE_INTEGER,
                                       PSIZE_T, DWORD, ULONG, ULONG);
        const auto mapView = reinterpret_cast<MapViewFn>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtMapViewOfSection")));
        section_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0,
                                          static_cast<DWORD>(size), nullptr));
        if (mapView == nullptr || !section_)
            return nullptr;
        view_.reset(static_cast<BYTE*>(MapViewOfFile(section_.get(), FILE_MAP_WRITE, 0, 0, size)));
        void* theirs = nullptr;
        SIZE_T viewSize = 0;
        const DWORD kViewUnmap = 2;
        if (!view_ || mapView(section_.get(), process, &theirs, 0, 0, nullptr, &viewSize,
                              kViewUnmap, 0, PAGE_EXECUTE_READWRITE) < 0)
            return nullptr;
        return static_cast<BYTE*>(theirs);
    }

    struct UnmapView {
        void operator()(BYTE* view) const { UnmapViewOfFile(view); }
    };

    std::wstring text_;
    ScopedHandle section_;
    std::unique_ptr<BYTE, UnmapView> view_;
    ThunkData* data_ = nullptr;
    std::vector<std::pair<std::string, size_t>> hooked_;
};

int Usage() {
    fwprintf(stderr, L"usage: FailInjector /table:FILE /report:FILE [/fail:NAME:K | /cut:NAME:K] "
                     L"[/timeout:SECONDS] PROGRAM [ARGS...]\n");
    return 2;
}

bool TakeOption(const std::wstring& token, const wchar_t* option, std::wstring& value) {
    const size_t length = wcslen(option);
    if (token.compare(0, length, option) != 0)
        return false;
    value = token.substr(length);
    return true;
}

// The command line of the program: the tail of ours from its first word that
// is not an option, as written.
const wchar_t* NextToken(const wchar_t* at, std::wstring& token) {
    while (*at == L' ' || *at == L'\t')
        ++at;
    token.clear();
    bool quoted = false;
    for (; *at && (quoted || (*at != L' ' && *at != L'\t')); ++at) {
        if (*at == L'"')
            quoted = !quoted;
        else
            token += *at;
    }
    return at;
}

} // namespace

int wmain() {
    std::wstring token;
    const wchar_t* at = NextToken(GetCommandLineW(), token); // our own path
    std::wstring table, report, fail, cut, timeout;
    const wchar_t* program = nullptr;
    for (;;) {
        while (*at == L' ' || *at == L'\t')
            ++at;
        if (*at == L'\0')
            break;
        const wchar_t* next = NextToken(at, token);
        std::wstring value;
        if (TakeOption(token, L"/table:", value))
            table = value;
        else if (TakeOption(token, L"/report:", value))
            report = value;
        else if (TakeOption(token, L"/fail:", value))
            fail = value;
        else if (TakeOption(token, L"/cut:", value))
            cut = value;
        else if (TakeOption(token, L"/timeout:", value))
            timeout = value;
        else {
            program = at;
            break;
        }
        at = next;
    }
    if (program == nullptr || table.empty() || report.empty() || (!fail.empty() && !cut.empty()))
        return Usage();
    const bool cutting = !cut.empty();
    if (cutting)
        fail = cut;

    std::vector<Row> rows;
    if (!ReadTable(table.c_str(), rows))
        return 2;
    std::string failName;
    unsigned failAt = 0;
    if (!fail.empty()) {
        const size_t colon = fail.rfind(L':');
        if (colon == std::wstring::npos)
            return Usage();
        failName.assign(fail.begin(), fail.begin() + static_cast<std::ptrdiff_t>(colon));
        failAt = static_cast<unsigned>(wcstoul(fail.c_str() + colon + 1, nullptr, 10));
        const Row* row = FindRow(rows, failName);
        if (failAt == 0 || row == nullptr || row->kind == Kind::Data ||
            (!cutting && row->kind != Kind::Fail)) {
            fwprintf(stderr, L"FailInjector: %ls names no call that the table can fail\n",
                     fail.c_str());
            return 2;
        }
    }
    FILE* out = _wfopen(report.c_str(), L"wb");
    if (out == nullptr) {
        fwprintf(stderr, L"FailInjector: cannot write %ls\n", report.c_str());
        return 2;
    }
    DebugRunOptions options;
    options.commandLine = program;
    options.stopAtEntry = true;
    if (!timeout.empty())
        options.timeoutMs = static_cast<DWORD>(wcstoul(timeout.c_str(), nullptr, 10) * 1000);
    Report sink(out, rows, failName, failAt, cutting);
    const DebugRunResult result = RunWithDebugStrings(options, sink);
    if (!result.started)
        fprintf(out, "end not-started %lu\n", static_cast<unsigned long>(result.error));
    else if (result.timedOut)
        fprintf(out, "end timeout\n");
    else if (result.crashed)
        fprintf(out, "end crashed\n");
    else if (sink.Cut() && result.exitCode == kCutExitCode)
        fprintf(out, "end cut\n");
    else
        fprintf(out, "end exit %lu\n", static_cast<unsigned long>(result.exitCode));
    fclose(out);
    return result.started ? 0 : 3;
}
