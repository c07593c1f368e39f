// The status cache program as the loaded plugin starts it, for a host that
// loaded the plugin by a relative name and then went on to other folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/posix.h"
#include "platform/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/plugin_library.h"
#include "tests/support/process_view.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace {

using tarnwick::test::AwaitListening;
using tarnwick::test::ChildOptions;
using tarnwick::test::ChildProcess;
using tarnwick::test::DeepFolder;
using tarnwick::test::kChildTimeout;
using tarnwick::test::OpenFilesOf;
using tarnwick::test::PluginLibrary;
using tarnwick::test::ScopedCurrentFolder;
using tarnwick::test::ScopedEnvironment;
using tarnwick::test::SocketServerProcess;
using tarnwick::test::SvnSandbox;
using tarnwick::test::TempDir;
using tarnwick::test::Utf16;
using tarnwick::test::WriteFile;

namespace fs = std::filesystem;

// The pipe a plugin of this user serves its requests on.
std::string StatusPipeSocket() {
    char suffix[18];
    std::snprintf(suffix, sizeof(suffix), "-%08x%08x", 0u, static_cast<unsigned>(geteuid()));
    return platform::PipeSocketPath(u"\\\\.\\pipe\\TSVNCache" + Utf16(suffix));
}

TEST(CacheProgramStart, OwnProgramFromAnyCurrentFolderAndHoldingNoneOfThem) {
    SvnSandbox sandbox({"a.txt"});
    const std::string bin = TARNWICK_BIN_DIR;
    TempDir pluginFolder;
    fs::copy_file(bin + "/Tarnwick.wdx64", pluginFolder / "Tarnwick.wdx64");
    fs::copy_file(bin + "/TSVNCache.exe", pluginFolder / "TSVNCache.exe");
    // The folder the host moves on to holds a file by the plugin's name and a
    // program by the status cache's name that never serves the pipe.
    TempDir elsewhere;
    fs::copy_file(bin + "/Tarnwick.wdx64", elsewhere / "Tarnwick.wdx64");
    WriteFile(elsewhere / "TSVNCache.exe", "#!/bin/sh\nexit 0\n");
    chmod((elsewhere / "TSVNCache.exe").c_str(), 0755);
    platform::UniqueFd held(open((elsewhere / "Tarnwick.wdx64").c_str(), O_RDONLY));  // inheritable on purpose
    ASSERT_TRUE(held.Valid());

    const ScopedCurrentFolder later(elsewhere.Path());
    std::unique_ptr<PluginLibrary> loaded;
    {
        const ScopedCurrentFolder loading(pluginFolder.Path());
        loaded = std::make_unique<PluginLibrary>("./Tarnwick.wdx64");
    }
    PluginLibrary& plugin = *loaded;
    ASSERT_TRUE(plugin.Loaded());
    plugin.Start(sandbox.Root() + "/wdx.ini");

    std::u16string name = Utf16(sandbox.WcPath("a.txt")) + u'\0';
    char value[64] = {};
    EXPECT_EQ(plugin.GetValueW(name.data(), 4, 0, value, sizeof value, 0), 8);
    EXPECT_STREQ(value, "Normal");
    plugin.PluginUnloading();
    held.Reset();

    const pid_t program = SocketServerProcess(StatusPipeSocket());
    ASSERT_GT(program, 0);
    const std::string proc = "/proc/" + std::to_string(program);
    EXPECT_EQ(fs::read_symlink(proc + "/exe"), fs::path(pluginFolder / "TSVNCache.exe"));
    EXPECT_EQ(fs::read_symlink(proc + "/cwd"), fs::path("/"));
    for (const std::string& file : OpenFilesOf(program)) {
        EXPECT_NE(file.rfind(elsewhere.Path(), 0), 0u) << file;
        EXPECT_NE(file.rfind(pluginFolder.Path(), 0), 0u) << file;
    }
}

// Sockets live in the runtime folder, whose path may be longer than a
// socket's address can name (a long home folder, or a build tree deep down):
// the program listens there all the same, and the plugin reaches it.
TEST(CacheProgramStart, RuntimeFolderOfAnyDepth) {
    SvnSandbox sandbox({"a.txt"});
    TempDir home;
    const std::string runtime = DeepFolder(home, 150);
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    const ScopedEnvironment chosen("TARNWICK_RUNTIME_DIR", runtime);
    const std::string bin = TARNWICK_BIN_DIR;
    ChildProcess program({bin + "/TSVNCache.exe", "--foreground"}, {.output = ChildOptions::Output::Inherit});
    ASSERT_TRUE(AwaitListening(StatusPipeSocket(), kChildTimeout));
    ASSERT_EQ(StatusPipeSocket().rfind(runtime, 0), 0u);

    PluginLibrary plugin(bin + "/Tarnwick.wdx64");
    ASSERT_TRUE(plugin.Loaded());
    plugin.Start(sandbox.Root() + "/wdx.ini");
    std::u16string name = Utf16(sandbox.WcPath("a.txt")) + u'\0';
    char value[64] = {};
    EXPECT_EQ(plugin.GetValueW(name.data(), 4, 0, value, sizeof value, 0), 8);
    EXPECT_STREQ(value, "Normal");
    plugin.PluginUnloading();
}

}  // namespace
