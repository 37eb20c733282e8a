// Shared set-up of the in-process launch tests: launch inputs over the
// discovery fixture's settings, filled as the launcher fills them from its
// run (product family from setting 2001, the locale of the messages), with
// the extraction directory and the loaded runtime the test chooses.
#ifndef QLX_TESTS_LAUNCH_SUPPORT_H
#define QLX_TESTS_LAUNCH_SUPPORT_H

#include <string>

#include "discovery_support.h"
#include "launch/launch_inputs.h"
#include "media/config_ids.h"

namespace qlxtest {

// Inputs over `settings` (which must outlive them): the product family and
// the locale as the launcher takes them, the given extraction directory and
// arguments, no runtime.
inline LaunchInputs launchInputs(const Settings& settings, const Messages& messages,
                                 const std::string& extractionDir, const ArgumentList& arguments) {
    LaunchInputs inputs(settings);
    const std::string family = settings.text(cfgProductFamily);
    inputs.productFamily = family.empty() ? 0 : family[0];
    inputs.languageCode = messages.languageCode();
    inputs.countryCode = messages.countryCode();
    inputs.extractionDir = extractionDir;
    inputs.arguments = arguments;
    return inputs;
}

// A discovery fixture whose launch inputs follow the current settings
// (useSettings), with the test's extraction directory and runtime.
class LaunchTest : public DiscoveryTest {
protected:
    LaunchInputs inputs(const ArgumentList& arguments = {L"setup.exe"}) const {
        LaunchInputs made = launchInputs(settings, messages, extractionDir, arguments);
        made.jvm = jvm;
        return made;
    }

    std::string extractionDir;
    LoadedJvm jvm;
};

}  // namespace qlxtest

#endif
