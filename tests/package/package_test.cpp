// The Debian package built from this build folder, unpacked into a
// temporary root as dpkg would install it, and run from there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::test::RunOrFail;
using tarnwick::test::SvnSandbox;
using tarnwick::test::TempDir;

// The package the test run made (the test Package.Make, which CTest runs
// first); empty when not exactly one is there.
std::string ThePackage() {
    std::vector<fs::path> packages;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(TARNWICK_PACKAGE_FOLDER, error)) {
        if (entry.path().extension() == ".deb") {
            packages.push_back(entry.path());
        }
    }
    EXPECT_EQ(packages.size(), 1u) << "in " TARNWICK_PACKAGE_FOLDER ", made by the test Package.Make";
    return packages.size() == 1 ? packages.front().string() : std::string();
}

TEST(Package, InstallsThePluginBesideTheStatusCacheProgramAndListsAWorkingCopy) {
    const TempDir dir;
    const std::string deb = ThePackage();
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(fs::path(deb).filename(), "tarnwick_" TARNWICK_VERSION "_amd64.deb");
    // One text, not a list of strings joined by ";", in lines a terminal shows whole.
    const std::string description = RunOrFail({"dpkg-deb", "-f", deb, "Description"});
    EXPECT_EQ(description.find(" ;"), std::string::npos) << description;
    std::istringstream lines(description);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
    }

    const std::string depends = RunOrFail({"dpkg-deb", "-f", deb, "Depends"});
    for (const char* dependency : {"libsvn1", "libapr1", "libxml2"}) {
        EXPECT_NE(depends.find(dependency), std::string::npos) << dependency << " in " << depends;
    }

    const std::string root = dir / "root";
    RunOrFail({"dpkg", "-x", deb, root});
    const std::string library = root + "/usr/lib/" TARNWICK_MULTIARCH "/tarnwick";
    std::vector<std::string> installed;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) {
            installed.push_back(entry.path().string().substr(root.size()));
        }
    }
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed,
              (std::vector<std::string>{"/usr/bin/tarnwick", "/usr/lib/" TARNWICK_MULTIARCH "/tarnwick/TSVNCache.exe",
                                        "/usr/lib/" TARNWICK_MULTIARCH "/tarnwick/Tarnwick.wdx64",
                                        "/usr/share/doc/tarnwick/changelog.gz", "/usr/share/doc/tarnwick/copyright",
                                        "/usr/share/man/man1/tarnwick.1.gz"}));

    SvnSandbox sandbox({"a.txt"}, "carol");
    const auto listed = tarnwick::test::Run(
        {root + "/usr/bin/tarnwick", "--ini", dir / "wdx.ini", "list", sandbox.WorkingCopy(), "--format", "tsv"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find("a.txt\tfile\tcarol\t\tNone\t1\tNormal\ta.txt\n"), std::string::npos) << listed.output;
    // It found the package's plugin, not the build's (with no Double
    // Commander configuration to name another).
    const auto doctor = tarnwick::test::Run(
        {root + "/usr/bin/tarnwick", "--ini", dir / "wdx.ini", "doctor", "--config-dir", dir / "no-doublecmd"});
    EXPECT_NE(doctor.output.find("ok      plugin " + library + "/Tarnwick.wdx64 loads"), std::string::npos)
        << doctor.output;
}

TEST(Package, HasNoErrorLintianFinds) {
    if (std::string(TARNWICK_LINTIAN).empty()) {
        GTEST_SKIP() << "lintian is not installed";
    }
    const std::string deb = ThePackage();
    ASSERT_FALSE(deb.empty());
    const auto lintian = tarnwick::test::Run({TARNWICK_LINTIAN, deb});
    std::istringstream lines(lintian.output);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.starts_with("E: ")) << line;
    }
}

// A status cache program left running from removed files would keep
// serving, and an upgraded plugin would talk to the old one.
TEST(Package, RemovingItEndsTheStatusCacheProgramsThatRunFromIt) {
    const TempDir dir;
    const std::string deb = ThePackage();
    ASSERT_FALSE(deb.empty());
    const std::string root = dir / "root";
    RunOrFail({"dpkg", "-x", deb, root});
    RunOrFail({"dpkg-deb", "-e", deb, dir / "control"});
    ASSERT_TRUE(fs::exists(dir / "control/prerm"));

    // Each in a runtime folder of its own, so that both serve.
    const auto serve = [&](const std::string& program, const std::string& runtime) {
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        return std::make_unique<tarnwick::test::ChildProcess>(
            std::vector<std::string>{program, "--foreground"},
            tarnwick::test::ChildOptions{.output = tarnwick::test::ChildOptions::Output::PipeWithErrors,
                                         .environment = {"TARNWICK_RUNTIME_DIR=" + runtime}});
    };
    const auto packaged = serve(root + "/usr/lib/" TARNWICK_MULTIARCH "/tarnwick/TSVNCache.exe", dir / "runtime1");
    const auto built = serve(TARNWICK_BIN_DIR "/TSVNCache.exe", dir / "runtime2");
    for (auto* program : {packaged.get(), built.get()}) {
        const std::string said = program->ReadUntil(" serving ");
        ASSERT_NE(said.find(" serving "), std::string::npos) << said;
    }

    const auto prerm = tarnwick::test::Run({"env", "DPKG_ROOT=" + root, dir / "control/prerm", "remove"});
    EXPECT_EQ(prerm.exitCode, 0) << prerm.output;
    // It left in order, asked to.
    EXPECT_EQ(packaged->Wait(), 0);
    EXPECT_FALSE(built->Wait(std::chrono::milliseconds(0)).has_value()) << "a copy elsewhere runs on";
}

}  // namespace
