// "tarnwick debugview" as a user runs it, beside the processes that write
// debug output.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "tests/host/closed_output.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace {

// Each test runs the tarnwick binary as a child process and judges it by its output and exit
// status. Tests that send debug text first read the viewer's "listening" line, so that the text is
// not sent before the viewer is ready for it.
const std::string kHost = std::string(TARNWICK_BIN_DIR) + "/tarnwick";

TEST(DebugView, PrintsEachTextAsUtf8UntilTerminated) {
    tarnwick::test::ChildProcess viewer({kHost, "debugview"},
                                        {.output = tarnwick::test::ChildOptions::Output::PipeWithErrors});
    const auto listening = viewer.ReadLine();
    ASSERT_TRUE(listening.has_value());
    EXPECT_NE(listening->find("listening"), std::string::npos) << *listening;
    OutputDebugStringA("CRemoteCacheLink::EnsurePipeOpen: CreateEvent failed");
    OutputDebugStringW(u"SVNFolderStatus::BuildCache: building cache for \\wc\\\u00e4.txt\n");
    // The first text has no line break and the viewer must add none, so the two run together;
    // U+00E4 comes out as the two bytes C3 A4.
    const std::string expected =
        "CRemoteCacheLink::EnsurePipeOpen: CreateEvent failed"
        "SVNFolderStatus::BuildCache: building cache for \\wc\\\xC3\xA4.txt\n";
    EXPECT_EQ(viewer.ReadUntil(expected), expected);
    // This must run before the SIGTERM below, while the first viewer still listens.
    EXPECT_EQ(tarnwick::test::Run({kHost, "debugview"}).exitCode, 1) << "a second viewer is refused";
    ASSERT_TRUE(viewer.Signal(SIGTERM));
    EXPECT_EQ(viewer.Wait(), 0);
}

// `tarnwick debugview | head`: the viewer ends once its reader has stopped.
TEST(DebugView, EndsQuietlyWhenItsReaderStopsReading) {
    tarnwick::test::ChildProcess viewer(tarnwick::test::WithClosedOutput({kHost, "debugview"}));
    // This line can only come from standard error, as the reader of standard output is already
    // gone.
    const auto listening = viewer.ReadLine();
    ASSERT_TRUE(listening.has_value());
    EXPECT_NE(listening->find("listening"), std::string::npos) << *listening;
    OutputDebugStringA("one line too many\n");
    // The exact match also rules out an error message; death by SIGPIPE would read "status 141"
    // (128 + 13).
    EXPECT_EQ(viewer.ReadAll(), "status 0\n");
}

TEST(DebugView, HelpAndUsage) {
    const auto help = tarnwick::test::Run({kHost, "debugview", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: tarnwick debugview"), std::string::npos) << help.output;
    const auto bogus = tarnwick::test::Run({kHost, "debugview", "--bogus"});
    EXPECT_EQ(bogus.exitCode, 2);
    EXPECT_NE(bogus.output.find("not expected: --bogus"), std::string::npos) << bogus.output;
}

}  // namespace
