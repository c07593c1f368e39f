// TSVNCache.exe as a real process on a real socket, asked about real
// working copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "platform/local_socket.h"
#include "platform/unique_fd.h"
#include "protocol/messages.h"
#include "statuscache/status_walker.h"
#include "tests/statuscache/cache_process.h"
#include "tests/support/process_view.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace tarnwick::statuscache::test {
namespace {

using tarnwick::test::InotifyWatchesOf;
using tarnwick::test::OpenFilesOf;
using tarnwick::test::RunOrFail;
using tarnwick::test::SvnSandbox;
using tarnwick::test::TempDir;
using tarnwick::test::Utf8;
using tarnwick::test::WindowsForm;
using tarnwick::test::WriteFile;

constexpr std::uint8_t kNone = 1, kUnversioned = 2, kNormal = 3, kAdded = 4, kMissing = 5, kDeleted = 6, kReplaced = 7,
                       kModified = 8, kConflicted = 10, kIgnored = 11, kObstructed = 12;

// A working copy with an item in every state "svn status" can show.
class WorkingCopyStates : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sandbox = new SvnSandbox;
        SvnSandbox& s = *sandbox;
        for (const char* name :
             {"normal.txt", "modified.txt", "deleted.txt", "missing.txt", "replaced.txt", "conflict.txt", "props.txt",
              "obstructed.txt", "older-deleted.txt", "older-replaced.txt"}) {
            s.AddFile(name);
        }
        s.AddFolder("sub");
        s.AddFile("sub/inner.txt");
        s.Svn({"propset", "--quiet", "colour", "blue", s.WcPath("props.txt")});
        s.Svn({"propset", "--quiet", "svn:ignore", "*.ign", s.WorkingCopy()});
        s.Commit("r1");
        WriteFile(s.WcPath("conflict.txt"), "server\n");
        s.Commit("r2");
        // A text conflict: an older base, a local edit, then an update.
        s.Svn({"update", "--quiet", "-r", "1", s.WcPath("conflict.txt")});
        WriteFile(s.WcPath("conflict.txt"), "local\n");
        s.Svn({"update", "--quiet", s.WcPath("conflict.txt")});
        // Mixed revisions: removed items older than their folder.
        for (const char* name : {"older-deleted.txt", "older-replaced.txt"}) {
            s.Svn({"update", "--quiet", "-r", "1", s.WcPath(name)});
            s.Svn({"delete", "--quiet", s.WcPath(name)});
        }
        s.AddFile("older-replaced.txt", "again\n");

        WriteFile(s.WcPath("modified.txt"), "changed\n");
        s.Svn({"delete", "--quiet", s.WcPath("deleted.txt")});
        std::filesystem::remove(s.WcPath("missing.txt"));
        s.Svn({"delete", "--quiet", s.WcPath("replaced.txt")});
        s.AddFile("replaced.txt", "again\n");
        s.Svn({"propset", "--quiet", "colour", "red", s.WcPath("props.txt")});
        s.AddFile("added.txt");
        s.AddFile("added-props.txt");
        s.Svn({"propset", "--quiet", "colour", "green", s.WcPath("added-props.txt")});
        WriteFile(s.WcPath("unversioned.txt"), "u\n");
        WriteFile(s.WcPath("skip.ign"), "i\n");
        std::filesystem::remove(s.WcPath("obstructed.txt"));
        std::filesystem::create_directory(s.WcPath("obstructed.txt"));
        std::filesystem::create_directories(s.WcPath("unv/deeper"));
        WriteFile(s.WcPath("unv/deeper/f.txt"), "f\n");
        std::filesystem::create_directories(s.Root() + "/outside/\xc3\xbcml\xc3\xa4ut");
        // Another working copy checked out inside this one: unversioned here.
        s.Svn({"checkout", "--quiet", s.RepositoryUrl(), s.WcPath("nested")});
    }
    static void TearDownTestSuite() {
        delete sandbox;
        sandbox = nullptr;
    }
    static SvnSandbox* sandbox;
};
SvnSandbox* WorkingCopyStates::sandbox = nullptr;

struct StateCase {
    std::string relative;  // to the working copy; "" is its root
    ItemStatus expected;
};

const StateCase kStates[] = {
    {"", {kNormal, kNormal, 2}},  // the root has svn:ignore
    {"normal.txt", {kNormal, kNone, 2}},
    {"modified.txt", {kModified, kNone, 2}},
    {"deleted.txt", {kDeleted, kNone, 2}},
    {"missing.txt", {kMissing, kNone, 2}},
    {"replaced.txt", {kReplaced, kNone, 2}},
    {"conflict.txt", {kConflicted, kNone, 2}},
    {"props.txt", {kNormal, kModified, 2}},
    {"added.txt", {kAdded, kNone, 0}},
    {"added-props.txt", {kAdded, kNone, 0}},  // the second column stays blank
    {"older-deleted.txt", {kDeleted, kNone, 1}},
    {"older-replaced.txt", {kReplaced, kNone, 1}},
    {"unversioned.txt", {kUnversioned, kNone, 0}},
    {"skip.ign", {kIgnored, kNone, 0}},
    {"obstructed.txt", {kObstructed, kNone, 2}},
    {"sub", {kNormal, kNone, 2}},
    {"sub/inner.txt", {kNormal, kNone, 2}},
    {"unv", {kUnversioned, kNone, 0}},
    {"unv/deeper/f.txt", {kUnversioned, kNone, 0}},
    {"nested", {kUnversioned, kNone, 0}},
    {"no-such-file", {kNone, kNone, 0}},
};

// Items whose status their folder's walk alone can tell: the root of a working
// copy, and what lies below an unversioned folder.
const std::set<std::string> kOnlyTheWalkTells = {"", "unv/deeper/f.txt", "nested"};

std::string PathOf(const StateCase& c, const SvnSandbox& s) {
    return c.relative.empty() ? s.WorkingCopy() : s.WcPath(c.relative);
}

TEST_F(WorkingCopyStates, AnswersAsSvnStatusShows) {
    CacheProcess process;
    CacheClient client(process.PipeName());
    ASSERT_TRUE(client.Connected());
    for (const auto& c : kStates) {
        EXPECT_EQ(client.Query(PathOf(c, *sandbox)), c.expected) << c.relative;
    }
}

TEST_F(WorkingCopyStates, AnItemReadAloneHasTheStatusItsFolderWalkGives) {
    StatusWalker walker(300);
    for (const auto& c : kStates) {
        const std::filesystem::path path = PathOf(c, *sandbox);
        const std::optional<ItemStatus> read = walker.ReadItem(PlaceOf(path.parent_path()), path.filename());
        if (kOnlyTheWalkTells.contains(c.relative)) {
            EXPECT_EQ(read, std::nullopt) << c.relative;
        } else {
            EXPECT_EQ(read, c.expected) << c.relative;
        }
    }
}

// A folder that is gone holds nothing with a status, wherever it was: its
// walk says so at once rather than leave the answer to the folders above it,
// which for an item many levels below would take the walks of every level.
TEST_F(WorkingCopyStates, AFolderThatIsGoneHoldsNothing) {
    StatusWalker walker(300);
    for (const std::string gone : {"gone/deeper", "unv/gone", "sub/gone/deeper/still"}) {
        const FolderSnapshot walk = walker.Walk(PlaceOf(sandbox->WcPath(gone)));
        EXPECT_EQ(walk.kind, FolderSnapshot::Kind::NotWorkingCopy) << gone;
        EXPECT_TRUE(walk.items.empty()) << gone;
    }
    // A folder that is there inside an unversioned one still inherits.
    EXPECT_EQ(walker.Walk(PlaceOf(sandbox->WcPath("unv/deeper"))).kind, FolderSnapshot::Kind::InsideUnversioned);
}

// Subversion refuses to walk a folder that holds a name that is not UTF-8
// (as archives made on other systems have): every other item keeps its
// status, and the walk has the name as unversioned.
TEST_F(WorkingCopyStates, ANameSubversionCannotReadBlanksNothingElse) {
    const struct {
        std::string folder;
        std::string name;
    } unreadable[] = {
        {sandbox->WorkingCopy(), "caf\xE9.txt"},
        {sandbox->WcPath("sub"),
         "\xFC"
         "ber"},
        {sandbox->WcPath("unv"), "\xE9t\xE9"},
    };
    struct Removal {
        ~Removal() {
            for (const std::string& path : paths) {
                std::filesystem::remove(path);
            }
        }
        std::vector<std::string> paths;
    } removal;
    for (const auto& u : unreadable) {
        removal.paths.push_back(u.folder + "/" + u.name);
        WriteFile(removal.paths.back(), "x\n");
    }
    CacheProcess process;
    CacheClient client(process.PipeName());
    ASSERT_TRUE(client.Connected());
    for (const auto& c : kStates) {
        EXPECT_EQ(client.Query(PathOf(c, *sandbox)), c.expected) << c.relative;
    }
    StatusWalker walker(300);
    for (const auto& u : unreadable) {
        const FolderSnapshot snapshot = walker.Walk(PlaceOf(u.folder));
        ItemStatus inherited;
        const ItemStatus* found = FindItem(snapshot, u.name, inherited);
        ASSERT_NE(found, nullptr) << u.folder;
        EXPECT_EQ(*found, (ItemStatus{kUnversioned, kNone, 0})) << u.folder;
    }
}

TEST_F(WorkingCopyStates, AnswersTheFirstRequestForAFolderAsSvnStatusShows) {
    for (const auto& c : kStates) {
        CacheProcess process;
        CacheClient client(process.PipeName());
        ASSERT_TRUE(client.Connected());
        EXPECT_EQ(client.Query(PathOf(c, *sandbox)), c.expected) << c.relative;
    }
}

TEST_F(WorkingCopyStates, AnswersOutsideAnyWorkingCopyWithNone) {
    CacheProcess process;
    CacheClient client(process.PipeName());
    const ItemStatus none{kNone, kNone, 0};
    for (const std::string& path : {sandbox->Root(), sandbox->Root() + "/repo/format", std::string("/"),
                                    sandbox->Root() + "/outside/\xc3\xbcml\xc3\xa4ut", std::string("/no/such")}) {
        EXPECT_EQ(client.Query(path), none) << path;
    }
    EXPECT_EQ(client.Query("relative/path"), none);
}

TEST_F(WorkingCopyStates, AcceptsTheLongPathPrefixAndTrailingSeparators) {
    CacheProcess process;
    CacheClient client(process.PipeName());
    ASSERT_TRUE(client.SendRaw(protocol::EncodeRequest(u"\\\\?\\" + WindowsForm(sandbox->WcPath("modified.txt")))));
    const auto reply = client.Receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)[4], kModified);
    EXPECT_EQ(client.Query(sandbox->WcPath("sub") + "/"), (ItemStatus{kNormal, kNone, 2}));
}

// A Windows form too long for the fixed request comes whole in a longer one;
// cut, it would name an item that does not exist.
TEST_F(WorkingCopyStates, AnswersForPathsLongerThanTheFixedRequestHolds) {
    const std::string deep = sandbox->WcPath("unv/" + std::string(200, 'd') + "/" + std::string(200, 'e'));
    std::filesystem::create_directories(deep);
    WriteFile(deep + "/f.txt", "f\n");
    ASSERT_GT(WindowsForm(deep + "/f.txt").size(), 260u);
    CacheProcess process;
    CacheClient client(process.PipeName());
    EXPECT_EQ(client.Query(deep + "/f.txt"), (ItemStatus{kUnversioned, kNone, 0}));
    EXPECT_EQ(client.Query(sandbox->WcPath("normal.txt")), (ItemStatus{kNormal, kNone, 2}));
}

TEST_F(WorkingCopyStates, WorksInTheCLocaleWithNonAsciiNames) {
    SvnSandbox& s = *sandbox;
    std::filesystem::create_directories(
        s.WcPath("unv/gr\xc3\xbc\xc3\x9f"
                 "e"));
    CacheProcess process({}, {"LC_ALL=C", "LANG=C"});
    CacheClient client(process.PipeName());
    EXPECT_EQ(client.Query(s.WcPath("unv/gr\xc3\xbc\xc3\x9f"
                                    "e")),
              (ItemStatus{kUnversioned, kNone, 0}));
    EXPECT_EQ(client.Query(s.WcPath("normal.txt")), (ItemStatus{kNormal, kNone, 2}));
}

TEST_F(WorkingCopyStates, ManyClientsAtOnce) {
    CacheProcess process;
    std::vector<std::thread> clients;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            CacheClient client(process.PipeName());
            for (int i = 0; i < 40; ++i) {
                const auto& c = kStates[static_cast<std::size_t>(t + i) % std::size(kStates)];
                const std::string path = PathOf(c, *sandbox);
                if (client.Query(path) != c.expected) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : clients) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(WorkingCopyStates, HostileClientsHarmNobodyElse) {
    CacheProcess process;
    CacheClient silent(process.PipeName());  // connects and never writes
    ASSERT_TRUE(silent.Connected());
    {
        CacheClient vanishing(process.PipeName());  // leaves mid-transaction
        ASSERT_TRUE(vanishing.SendRaw(protocol::EncodeRequest(WindowsForm(sandbox->WcPath("sub/inner.txt")))));
    }
    std::vector<std::uint8_t> unterminated(524, 'a');
    auto lone = protocol::EncodeRequest(u"\\tmp\\x");
    lone[4 + 2 * 5] = 0x00;
    lone[5 + 2 * 5] = 0xD8;  // a high surrogate with nothing after it
    auto swapped = protocol::EncodeRequest(u"\\tmp\\xy");
    swapped[5 + 2 * 5] = 0xDC;  // a low surrogate first
    swapped[5 + 2 * 6] = 0xD8;
    const struct {
        const char* what;
        std::vector<std::uint8_t> message;
    } malformed[] = {
        {"short", std::vector<std::uint8_t>(10, 0)},
        {"long", std::vector<std::uint8_t>(600, 0)},
        {"unterminated", unterminated},
        {"lone surrogate", lone},
        {"swapped surrogates", swapped},
        {"empty path", protocol::EncodeRequest(u"")},
    };
    for (const auto& m : malformed) {
        CacheClient hostile(process.PipeName());
        ASSERT_TRUE(hostile.SendRaw(m.message)) << m.what;
        EXPECT_FALSE(hostile.Receive().has_value()) << m.what << ": expected no reply and a closed connection";
        CacheClient honest(process.PipeName());
        EXPECT_EQ(honest.Query(sandbox->WcPath("normal.txt")), (ItemStatus{kNormal, kNone, 2})) << m.what;
    }
    EXPECT_FALSE(process.WaitExit(0).has_value());
}

TEST(StatusCacheProgram, SilentConnectionsShutNobodyOut) {
    CacheProcess process;
    // More than the program keeps at once, none of which ever asks.
    std::vector<std::unique_ptr<CacheClient>> silent;
    for (int i = 0; i < 300; ++i) {
        silent.push_back(std::make_unique<CacheClient>(process.PipeName()));
        ASSERT_TRUE(silent.back()->Connected());
    }
    for (int i = 0; i < 20; ++i) {
        CacheClient asking(process.PipeName());
        EXPECT_EQ(asking.Query("/"), (ItemStatus{kNone, kNone, 0})) << i;
    }
}

// How much processor time process `pid` has used so far.
std::chrono::nanoseconds ProcessorTimeOf(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
        ADD_FAILURE() << "cannot read the processor time of " << pid;
    }
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// Keeps this thread busy until it has used `amount` of processor time.
void KeepBusy(std::chrono::nanoseconds amount) {
    const auto now = [] {
        timespec used{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    };
    volatile std::uint64_t sink = 0;
    for (const auto end = now() + amount; now() < end;) {
        for (int i = 0; i < 10'000; ++i) {
            sink = sink + static_cast<std::uint64_t>(i);
        }
    }
}

// The lowest descriptor number process `pid` has free.
int LowestFreeDescriptorOf(pid_t pid) {
    int fd = 0;
    while (std::filesystem::exists("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd))) {
        ++fd;
    }
    return fd;
}

// Out of descriptors, connections it cannot take yet wait for it, and
// nothing makes it spin in the meantime.
TEST(StatusCacheProgram, OutOfDescriptorsWaitsCalmlyAndServesOnceOneIsFree) {
    CacheProcess process;
    CacheClient asking(process.PipeName());
    ASSERT_EQ(asking.Query("/"), (ItemStatus{kNone, kNone, 0}));
    constexpr int kRoom = 4;
    rlimit limit{};
    ASSERT_EQ(prlimit(process.Pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    const int ceiling = LowestFreeDescriptorOf(process.Pid()) + kRoom;
    limit.rlim_cur = static_cast<rlim_t>(ceiling);
    ASSERT_EQ(prlimit(process.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    std::vector<std::unique_ptr<CacheClient>> more;
    for (int i = 0; i < kRoom + 4; ++i) {
        more.push_back(std::make_unique<CacheClient>(process.PipeName()));
        ASSERT_TRUE(more.back()->Connected());
    }
    // The second answer comes after the round that took what it could.
    ASSERT_TRUE(asking.Query("/").has_value());
    ASSERT_TRUE(asking.Query("/").has_value());
    ASSERT_GE(LowestFreeDescriptorOf(process.Pid()), ceiling);

    // Spinning, it would use about as much as this thread does meanwhile.
    const auto before = ProcessorTimeOf(process.Pid());
    KeepBusy(std::chrono::milliseconds(200));
    EXPECT_LT(ProcessorTimeOf(process.Pid()) - before, std::chrono::milliseconds(40));

    // The last to come was never taken; it is once the others have gone.
    const std::unique_ptr<CacheClient> last = std::move(more.back());
    more.clear();
    EXPECT_EQ(last->Query("/"), (ItemStatus{kNone, kNone, 0}));
    EXPECT_EQ(asking.Query("/"), (ItemStatus{kNone, kNone, 0}));
}

TEST(StatusCacheProgram, ASecondInstanceLeavesQuietly) {
    CacheProcess first;
    const std::string pipe(first.PipeName().begin(), first.PipeName().end());
    EXPECT_EQ(RunProgram({"--pipe", pipe}), 0);
    CacheClient client(first.PipeName());
    EXPECT_TRUE(client.Query("/").has_value());
}

TEST(StatusCacheProgram, ReplacesAStaleSocket) {
    const std::u16string pipe = UniquePipeName();
    const std::string path = SocketPathOf(pipe);
    // What a crashed instance leaves behind: a socket file nobody listens on.
    {
        const auto address = platform::LocalSocketAddress::Of(path);
        ASSERT_TRUE(address.has_value());
        const platform::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET, 0));
        ASSERT_EQ(bind(fd.Get(), address->Get(), address->Size()), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(path));

    const std::string name(pipe.begin(), pipe.end());
    std::thread server([&] { RunProgram({"--pipe", name, "--idle-exit", "30"}, 20000); });
    std::optional<ItemStatus> answer;
    for (int round = 0; round < 200 && !answer; ++round) {
        CacheClient client(pipe);
        answer = client.Connected() ? client.Query("/") : std::nullopt;
        usleep(20'000);
    }
    EXPECT_EQ(answer, (ItemStatus{kNone, kNone, 0}));
    std::filesystem::remove(path);  // and it leaves
    server.join();
}

TEST(StatusCacheProgram, LeavesWhenItsSocketFileIsRemoved) {
    CacheProcess process;
    ASSERT_TRUE(std::filesystem::remove(process.SocketPath()));
    EXPECT_EQ(process.WaitExit(5000), 0);
}

TEST(StatusCacheProgram, LeavesWhenItsSocketFileIsReplaced) {
    CacheProcess process;
    std::filesystem::remove(process.SocketPath());
    WriteFile(process.SocketPath(), "");
    EXPECT_EQ(process.WaitExit(5000), 0);
    EXPECT_TRUE(std::filesystem::exists(process.SocketPath()));  // not its own: left alone
    std::filesystem::remove(process.SocketPath());
}

TEST(StatusCacheProgram, LeavesCleanlyOnATerminationSignal) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        CacheProcess process;
        // A walk has run, so its threads exist when the signal comes.
        CacheClient client(process.PipeName());
        ASSERT_TRUE(client.Query("/tmp").has_value());
        ASSERT_TRUE(process.Signal(signal));
        EXPECT_EQ(process.WaitExit(5000), 0) << signal;
        EXPECT_FALSE(std::filesystem::exists(process.SocketPath())) << signal;
    }
}

TEST(StatusCacheProgram, LeavesAfterTheIdleTime) {
    CacheProcess process({"--idle-exit", "1"});
    EXPECT_EQ(process.WaitExit(5000), 0);
    EXPECT_FALSE(std::filesystem::exists(process.SocketPath()));
}

// However it was started, the program keeps neither the folder it was
// started in nor files its starter left open to it (say, on a drive that is
// to be unmounted); without --foreground its standard streams let go too.
TEST(StatusCacheProgram, HoldsNothingOfItsStarter) {
    for (const bool foreground : {true, false}) {
        SCOPED_TRACE(foreground);
        TempDir dir;
        const std::string output = dir / "output.txt";
        platform::UniqueFd held(open((dir / "held.txt").c_str(), O_CREAT | O_RDWR, 0600));  // inheritable on purpose
        ASSERT_TRUE(held.Valid());
        const std::u16string pipe = UniquePipeName();
        std::vector<std::string> arguments{ProgramPath(), "--pipe", Utf8(pipe), "--idle-exit", "30"};
        if (foreground) {
            arguments.emplace_back("--foreground");
        }
        tarnwick::test::ChildProcess starter(arguments, {.output = tarnwick::test::ChildOptions::Output::File,
                                                         .outputFile = output,
                                                         .folder = dir.Path()});
        const pid_t program = starter.Pid();
        ASSERT_GT(program, 0);
        held.Reset();
        EXPECT_TRUE(tarnwick::test::AwaitListening(SocketPathOf(pipe), std::chrono::seconds(5)));
        const std::string proc = "/proc/" + std::to_string(program);
        EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), std::filesystem::path("/"));
        const std::vector<std::string> files = OpenFilesOf(program);
        EXPECT_EQ(std::count(files.begin(), files.end(), dir / "held.txt"), 0);
        const auto stream = [&](int fd) {
            std::error_code gone;
            return std::filesystem::read_symlink(proc + "/fd/" + std::to_string(fd), gone).string();
        };
        const std::string expectedOutput = foreground ? output : "/dev/null";
        EXPECT_EQ(stream(1), expectedOutput);
        EXPECT_EQ(stream(2), expectedOutput);
        if (!foreground) {
            EXPECT_EQ(stream(0), "/dev/null");
        }
        ASSERT_TRUE(starter.Signal(SIGTERM));
        EXPECT_TRUE(starter.Wait().has_value());
    }
}


TEST(StatusCacheProgram, TellsInTheForegroundHowItStartsWhatFailsAndWhyItLeaves) {
    SvnSandbox sandbox({"a.txt"});
    // Subversion cannot read a working copy whose database is damaged.
    WriteFile(sandbox.WcPath(".svn/wc.db"), "not a database");
    const std::u16string pipe = UniquePipeName();
    tarnwick::test::CommandResult result{};
    std::thread server([&] {
        result = tarnwick::test::Run(
            {ProgramPath(), "--foreground", "--pipe", tarnwick::test::Utf8(pipe), "--idle-exit", "1"});
    });
    std::optional<ItemStatus> answer;
    for (int round = 0; round < 200 && !answer; ++round) {
        CacheClient client(pipe);
        answer = client.Connected() ? client.Query(sandbox.WcPath("a.txt")) : std::nullopt;
        usleep(20'000);
    }
    server.join();
    ASSERT_TRUE(answer.has_value());
    for (const std::string& expected :
         {"TSVNCache: version " TARNWICK_VERSION " serving " + SocketPathOf(pipe),
          "TSVNCache: cannot read the status of " + sandbox.WorkingCopy() + ": ",
          std::string("TSVNCache: leaving after a stretch without requests\nTSVNCache: stopped\n")}) {
        EXPECT_NE(result.output.find(expected), std::string::npos) << expected << "\n" << result.output;
    }
}

// Past its item bound the program forgets the least recently used folders:
// it stops following them, and walks one afresh when it is asked again.
TEST(StatusCacheProgram, KeepsNoMoreItemsThanItsBound) {
    SvnSandbox s({"x.txt"});
    TempDir checkouts;
    const std::vector<std::string> copies{checkouts / "a", checkouts / "b", checkouts / "c"};
    for (const std::string& copy : copies) {
        RunOrFail({"svn", "checkout", "--quiet", s.RepositoryUrl(), copy});
    }
    // A copy's walk keeps two items, the folder and its file. Only that walk
    // tells the status of the copy's root, so asking for it waits for the
    // walk to be kept, and the least recently used folder is the first copy.
    const struct {
        std::vector<std::string> arguments;
        std::size_t copiesKept;
    } cases[] = {{{}, copies.size()}, {{"--max-items", "3"}, 1}, {{"--max-items", "4"}, 2}};
    std::optional<std::size_t> otherWatches;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copiesKept);
        WriteFile(copies.front() + "/x.txt", "text\n");
        CacheProcess process(c.arguments);
        CacheClient client(process.PipeName());
        for (const std::string& copy : copies) {
            ASSERT_EQ(client.Query(copy), (ItemStatus{kNormal, kNone, 1})) << copy;
        }
        // A kept copy is followed by two watches: its folder's and its database's.
        const std::size_t watches = InotifyWatchesOf(process.Pid()) - 2 * c.copiesKept;
        EXPECT_EQ(watches, otherWatches.value_or(watches));
        otherWatches = watches;
        if (c.copiesKept < copies.size()) {
            // Not followed any more: only a new walk sees the edit.
            WriteFile(copies.front() + "/x.txt", "edited\n");
            EXPECT_EQ(client.Query(copies.front() + "/x.txt"), (ItemStatus{kModified, kNone, 1}));
        }
    }
}

// A program that cannot listen says where and why, for the user who runs
// it in the foreground to find out why no column shows anything.
TEST(StatusCacheProgram, SaysWhyItCannotListen) {
    const std::u16string tooLong = u"\\\\.\\pipe\\" + std::u16string(120, u'n');  // no address holds its name
    const struct {
        std::u16string pipe;
        std::optional<std::string> runtime;  // TARNWICK_RUNTIME_DIR, when the case sets it
        std::string expected;
    } cases[] = {
        {tooLong, {}, "TSVNCache: cannot listen on " + SocketPathOf(tooLong) + ": File name too long\n"},
        {u"\\\\.\\pipe\\..", {}, "TSVNCache: no socket path for the pipe name: Invalid argument\n"},
        // Everybody's folder is nobody's runtime folder.
        {u"\\\\.\\pipe\\TSVNCache-runtime", "/tmp",
         "TSVNCache: no socket path for the pipe name: no runtime folder of this user alone among /tmp (Permission "
         "denied); 'tarnwick doctor' says what to do\n"},
    };
    for (const auto& c : cases) {
        std::optional<tarnwick::test::ScopedEnvironment> runtime;
        if (c.runtime) {
            runtime.emplace("TARNWICK_RUNTIME_DIR", *c.runtime);
        }
        const auto result =
            tarnwick::test::Run({ProgramPath(), "--foreground", "--pipe", tarnwick::test::Utf8(c.pipe)});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
    }
}

TEST(StatusCacheProgram, TellsItsVersion) {
    const auto result = tarnwick::test::Run({ProgramPath(), "--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "TSVNCache.exe " TARNWICK_VERSION "\n");
}

TEST(StatusCacheProgram, CommandLine) {
    const struct {
        std::vector<std::string> arguments;
        int expected;
    } cases[] = {
        {{"--help"}, 0},           {{"--bogus"}, 2},
        {{"--idle-exit"}, 2},      {{"--idle-exit", "soon"}, 2},
        {{"--idle-exit", "0"}, 2}, {{"--pipe", "not-a-pipe-name"}, 1},
        {{"--max-items"}, 2},      {{"--max-items", "many"}, 2},
        {{"--max-items", "0"}, 2}, {{"--max-items", "-1"}, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunProgram(c.arguments), c.expected) << c.arguments.front();
    }
}

}  // namespace
}  // namespace tarnwick::statuscache::test
