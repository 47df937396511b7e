#include "tests/support/ProgramRunner.h"

#include "KitPaths.h"

namespace {

// Collects each debug string whole.
class LineCollector : public DebugRunSink {
  public:
    explicit LineCollector(std::vector<std::wstring>& lines) : lines_(lines) {}

    void Text(const wchar_t* piece, size_t length, DebugTextEnd end) override {
        line_.append(piece, length);
        if (end == DebugTextEnd::More)
            return;
        lines_.push_back(line_);
        line_.clear();
    }

  private:
    std::vector<std::wstring>& lines_;
    std::wstring line_;
};

} // namespace

ProgramRun RunProgram(const std::wstring& commandLine, int showCommand, DWORD timeoutMs,
                      const std::wstring& workingFolder) {
    ProgramRun run;
    DebugRunOptions options;
    options.commandLine = commandLine.c_str();
    options.showCommand = showCommand;
    options.timeoutMs = timeoutMs;
    options.workingFolder = workingFolder.empty() ? nullptr : workingFolder.c_str();
    LineCollector collector(run.lines);
    run.result = RunWithDebugStrings(options, collector);
    return run;
}

std::wstring DistProgram(const wchar_t* name) {
    return std::wstring(KIT_DIST_DIR L"\\") + name;
}

std::wstring TestProgram(const wchar_t* name) {
    return std::wstring(KIT_TEST_BIN_DIR L"\\") + name;
}

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}
