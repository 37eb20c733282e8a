// Every test of this program fails when JNI was misused during it: in the
// in-process environment (jnienv::takeViolations) or in a stand-in runtime
// whose transcript the test read (qlxtranscript::takeViolationsRead). A
// test that misuses JNI on purpose takes its violations itself.
#include <gtest/gtest.h>

#include "jnienv.h"

namespace {

class JniChecks : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        jnienv::takeViolations();
        qlxtranscript::takeViolationsRead();
    }
    // End events reach the listeners in reverse order: this one runs before
    // the result printer, so the failures count for the test.
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const std::string& v : jnienv::takeViolations()) ADD_FAILURE() << "JNI misuse: " << v;
        for (const std::string& v : qlxtranscript::takeViolationsRead())
            ADD_FAILURE() << "JNI misuse in a stand-in runtime: " << v;
    }
};

const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new JniChecks);
    return true;
}();

}  // namespace
