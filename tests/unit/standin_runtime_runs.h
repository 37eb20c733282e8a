// A stand-in Java runtime for launcher runs that are to reach main: laid out
// in a test directory of its own and found through a search entry of the
// installer; its version-cache entry goes with it.
#ifndef QLX_TESTS_STANDIN_RUNTIME_RUNS_H
#define QLX_TESTS_STANDIN_RUNTIME_RUNS_H

#include <gtest/gtest.h>

#include <string>

#include "runtime_layout.h"
#include "test_support.h"

namespace qlxtest {

class RunRuntime {
public:
    RunRuntime() : dir_(L"runtime"), home_(dir_.file(L"jdk")) { EXPECT_EQ(standin::layoutRuntime(home_), ""); }
    ~RunRuntime() { standin::removeVersionCacheEntry(home_ + L"\\bin\\java.exe"); }
    RunRuntime(const RunRuntime&) = delete;
    RunRuntime& operator=(const RunRuntime&) = delete;

    const std::wstring& home() const { return home_; }
    // The settings member (JSON) of a search sequence that finds it.
    std::string searchSetting() const {
        std::string escaped;
        for (char c : narrow(home_)) {
            if (c == '\\' || c == '"') escaped += '\\';
            escaped += c;
        }
        return R"("cfgJvmSearchSequence": "A)" + escaped + "\"";
    }

private:
    TempDir dir_;
    std::wstring home_;
};

}  // namespace qlxtest

#endif
