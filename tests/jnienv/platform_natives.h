// The natives of the installer runtime's platform classes as the Java classes
// declare them: the natives tests and the stand-in jvm.dll define the
// classes with them, so that RegisterNatives accepts exactly these.
#ifndef QLX_TEST_PLATFORM_NATIVES_H
#define QLX_TEST_PLATFORM_NATIVES_H

#include <string>
#include <utility>
#include <vector>

namespace jnienv {

struct DeclaredClass {
    std::string path;      // full class path
    size_t declaredCount;  // the number of natives the class declares
    std::vector<std::pair<std::string, std::string>> natives;  // name, signature
};

// The 19 classes in registration order, each with its natives in order.
std::vector<DeclaredClass> platformNatives();

}  // namespace jnienv

#endif
