// The Debian package built from this build folder, unpacked into a
// temporary root as dpkg would install it, and run from there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::test::RunOrFail;
using tarnwick::test::SvnSandbox;
using tarnwick::test::TempDir;

TEST(Package, InstallsThePluginBesideTheStatusCacheProgramAndListsAWorkingCopy) {
    const TempDir dir;
    RunOrFail({TARNWICK_CPACK, "-G", "DEB", "--config", TARNWICK_CPACK_CONFIG, "-B", dir / "out"});
    std::vector<fs::path> packages;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        if (entry.path().extension() == ".deb") {
            packages.push_back(entry.path());
        }
    }
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages.front().filename(), "tarnwick_" TARNWICK_VERSION "_amd64.deb");
    const std::string deb = packages.front();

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

}  // namespace
