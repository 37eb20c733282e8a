// The launcher template as built: image properties the rest of the system
// relies on, its exports, its resources, and an installer packed from it.
#include <gtest/gtest.h>

#include <algorithm>

#include "media/media_format.h"
#include "qlxpack.h"
#include "test_support.h"

using namespace qlxtest;

namespace {

// Header values that readImage pulls from the template; mediaStart is the offset locateMediaStart
// reports, which equals the file size when nothing follows the last section.
struct ImageFacts {
    uint16_t machine = 0;
    uint16_t optionalMagic = 0;
    uint16_t subsystem = 0;
    uint64_t stackReserve = 0;
    uint64_t mediaStart = 0;
    std::vector<std::string> importedDlls;
};

// The offsets assume a PE32+ optional header: the PE signature offset sits at byte 60, the 20-byte
// file header follows the 4-byte signature (hence pe + 24), subsystem and stack reserve are at 68
// and 72, and the import directory's RVA is at 120.
ImageFacts readImage(const std::string& image) {
    ImageFacts f;
    const auto* p = reinterpret_cast<const unsigned char*>(image.data());
    const uint32_t pe = loadLe32(p + 60);
    f.machine = loadLe16(p + pe + 4);
    const uint32_t optional = pe + 24;
    f.optionalMagic = loadLe16(p + optional);
    f.subsystem = loadLe16(p + optional + 68);
    f.stackReserve = loadLe64(p + optional + 72);
    locateMediaStart(p, image.size(), f.mediaStart);
    const uint16_t sectionCount = loadLe16(p + pe + 6);
    const uint32_t sections = optional + loadLe16(p + pe + 20);
    // Maps an RVA to a file offset through the 40-byte section entries (size at +8, address at
    // +12, raw pointer at +20). For example, RVA 0x3010 in a section at 0x3000 with raw data at
    // 0x2400 gives 0x2410. An RVA outside every section gives 0.
    const auto toOffset = [&](uint32_t rva) -> uint32_t {
        for (uint16_t i = 0; i < sectionCount; ++i) {
            const unsigned char* s = p + sections + 40 * i;
            const uint32_t va = loadLe32(s + 12), size = loadLe32(s + 8);
            if (rva >= va && rva < va + size) return loadLe32(s + 20) + (rva - va);
        }
        return 0;
    };
    const uint32_t importDir = toOffset(loadLe32(p + optional + 120));
    // Import descriptors are 20 bytes each, with the name RVA at +12. A zero name ends the list,
    // and an import directory that maps to offset 0 skips the loop entirely.
    for (uint32_t d = importDir; d && loadLe32(p + d + 12); d += 20)
        f.importedDlls.emplace_back(reinterpret_cast<const char*>(p + toOffset(loadLe32(p + d + 12))));
    return f;
}

TEST(Foundation, TemplateIsAStrippedStaticGuiImageWithOneMebibyteStack) {
    const std::string image = readFile(launcherTemplate());
    ASSERT_GT(image.size(), 4096u);
    const ImageFacts f = readImage(image);
    EXPECT_EQ(f.machine, PE_MACHINE_AMD64);
    EXPECT_EQ(f.optionalMagic, PE_OPTIONAL_MAGIC_PE32PLUS);
    EXPECT_EQ(f.subsystem, 2);  // IMAGE_SUBSYSTEM_WINDOWS_GUI
    // One mebibyte, 1024 × 1024 bytes.
    EXPECT_EQ(f.stackReserve, 1048576u);
    // Nothing behind the last section: no symbol table, no media.
    EXPECT_EQ(f.mediaStart, image.size());
    // Only system libraries are imported.
    ASSERT_FALSE(f.importedDlls.empty());
    for (std::string dll : f.importedDlls) {
        // The image may spell DLL names in any case, so they are lowercased before the
        // forbidden-prefix search.
        std::transform(dll.begin(), dll.end(), dll.begin(), ::tolower);
        for (const char* forbidden : {"libstdc++", "libgcc", "libwinpthread", "zlib", "libz"})
            EXPECT_EQ(dll.find(forbidden), std::string::npos) << dll;
    }
}

TEST(Foundation, ExportsAreVisibleInTheImageAndThroughTheModuleHandle) {
    const std::vector<std::string> names = exportedNames(launcherTemplate());
    for (const char* name : {"registerNatives", "registerNativesEx"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        // The tests link the same library the same way: the running image
        // finds its own export by name.
        EXPECT_NE(GetProcAddress(GetModuleHandleW(nullptr), name), nullptr) << name;
    }
}

TEST(Foundation, ManifestAndVersionResources) {
    // Loaded as a data file, so the image's resources can be read without running any of its code.
    HMODULE image = LoadLibraryExW(launcherTemplate().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr);
    const char* data = static_cast<const char*>(LockResource(LoadResource(image, found)));
    const std::string manifest(data, SizeofResource(image, found));
    for (const char* expected :
         {"level=\"asInvoker\"", "Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
          // Per-monitor (v1), as the Java toolkit in the process asks for it.
          ">true/pm</dpiAware>", ">PerMonitor</dpiAwareness>",
          "<longPathAware", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
          "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"})
        EXPECT_NE(manifest.find(expected), std::string::npos) << expected;
    // The v1 checks above would not catch a PerMonitorV2 declaration, so it is rejected
    // explicitly.
    EXPECT_EQ(manifest.find("PerMonitorV2</dpiAwareness>"), std::string::npos);
    FreeLibrary(image);

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(launcherTemplate().c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(launcherTemplate().c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The high word is the major version and the low word the minor, so this is version 1.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
}

TEST(Foundation, InstallerPackedUnderWineStartsWithTheMediaBehindTheTemplate) {
    TempDir dir;
    // A 100000-byte payload makes the size check below prove the media really follows the
    // template.
    ASSERT_TRUE(writeFile(dir.file(L"payload.bin"), std::string(100000, 'p')));
    const std::wstring installer = dir.file(L"setup.exe");
    ASSERT_EQ(packInstaller(R"({"settings": {"cfgMainClass": "demo.Main"}, "messages": {"20013": "Setup"},
                                "files": [{"name": "payload.bin", "path": "payload.bin"}]})",
                            installer, dir.path()),
              "");
    const std::string image = readFile(launcherTemplate());
    const std::string packed = readFile(installer);
    ASSERT_GT(packed.size(), image.size() + 100000);
    // The template bytes come first, unchanged, and the media magic must start right where they
    // end.
    EXPECT_EQ(packed.compare(0, image.size(), image), 0);
    EXPECT_EQ(loadLe32(reinterpret_cast<const unsigned char*>(packed.data()) + image.size()), MEDIA_MAGIC);

    qlxpack::MediaContents contents;
    std::string error;
    ASSERT_TRUE(qlxpack::readMedia(installer, contents, error)) << error;
    EXPECT_EQ(contents.mediaStart, image.size());
    // The CRC stored in the media has to match the one computed over it.
    EXPECT_EQ(contents.computedCrc, contents.storedCrc);

    // Runs the installer quietly and only checks that it starts and ends before the timeout, not
    // what it installs.
    const ProcessResult run = runProcess(quoteArg(installer) + L" -q");
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_FALSE(run.timedOut);
}

}  // namespace
