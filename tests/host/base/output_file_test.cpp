// The one writer of the host's files, over every kind of output a user can name, and the one reader.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "host/base/input_file.h"
#include "host/base/output_file.h"

namespace vitrelle::host {
namespace {

namespace fs = std::filesystem;

// Runs the host's file writer, in one call and step by step, against real files in a scratch
// directory, then checks the content, mode, names left there and error text. SetUp gives each test
// an empty directory and a fixed umask; Put seeds the old file, and Slurp, ModeOf and Names read
// the outcome back. Old and new content differ, so one comparison tells a finished write from one
// that left its target alone. The last two tests turn to the reader: its byte limit, and the kinds
// of file it refuses.
std::string Slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream is a temporary that closes at the end of its statement, so the content is on file
// before chmod runs. Setting the mode last gives it exactly, whatever the umask, and lets a 0444
// file be filled first.
void Put(const fs::path &path, const std::string &content, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

// Lists one level only, and a symlink under its own name. A set makes the comparison independent
// of the order in which the directory returns its entries.
std::set<std::string> Names(const fs::path &directory) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// lstat looks at a symlink itself and not at its target, which the S_ISLNK check needs. If the
// path does not exist, the zeroed struct gives mode 0, which equals no file's expected mode.
mode_t ModeOf(const fs::path &path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode;
}

class OutputFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep parallel runs apart; what an earlier process with
        // the same id left behind is removed first.
        directory_ =
            fs::temp_directory_path() / ("vitrelle-out-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        // The umask belongs to the whole process. 022 makes a new file 0666 & ~022 = 0644, the
        // mode the table expects, and the old mask is kept for TearDown.
        umask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(umask_);
        ::umount((directory_ / "small").c_str());  // the full-disk row's, should it have stopped half-way
        // Must follow the umount, because a directory that is still a mount point cannot be
        // removed.
        fs::remove_all(directory_);
    }
    fs::path directory_;
    mode_t umask_ = 022;
};

// What the table's rows have in common: the name written, what it is beforehand, and what it must be after.
struct OutputKind {
    const char *name;
    std::function<bool(const fs::path &dir)> prepare;  // false: the row cannot run here
    const char *write;                                 // the name handed to the writer, inside dir
    bool succeeds;
    // Looked at only when the write fails, so rows that succeed leave it empty.
    const char *reason;           // part of the error when it fails
    // Null when no regular file is to hold the content; then only a non-zero mode is still
    // checked, on the written name itself.
    const char *holder;           // the file that holds the content afterwards
    mode_t mode;                  // its mode afterwards (type and permission bits)
    std::set<std::string> names;  // all that is in dir afterwards
};

const std::string kOld = "old content\n";
// 200,000 bytes exceed both the 65,536 of the full-disk row and the default capacity of a Linux
// pipe, so a write really runs out of space there and really needs a reader at a FIFO.
const std::string kNew(200000, 'n');

TEST_F(OutputFileTest, EveryKindOfOutput) {
    const bool root = ::geteuid() == 0;
    const std::vector<OutputKind> kinds = {
        {"new file",
         [](const fs::path &) { return true; },
         "out.png",
         true,
         "",
         "out.png",
         S_IFREG | 0644,
         {"out.png"}},
        {"regular",
         [](const fs::path &d) {
             // 0640 is not what the umask would give a new file (0644), so finding it afterwards
             // shows that the old file's mode was carried over.
             Put(d / "out.png", kOld, 0640);
             return true;
         },
         "out.png",
         true,
         "",
         "out.png",
         S_IFREG | 0640,
         {"out.png"}},
        {"private 0600",
         [](const fs::path &d) {
             Put(d / "out.png", kOld, 0600);
             return true;
         },
         "out.png",
         true,
         "",
         "out.png",
         S_IFREG | 0600,
         {"out.png"}},
        // Like cp and the shell: only the superuser writes over a read-only file, which stays read-only.
        {"read-only",
         [](const fs::path &d) {
             Put(d / "out.png", kOld, 0444);
             return true;
         },
         "out.png",
         root,
         "Permission denied",
         "out.png",
         S_IFREG | 0444,
         {"out.png"}},
        {"symlink",
         [](const fs::path &d) {
             Put(d / "real.png", kOld, 0600);
             // The target is relative, so it is resolved from the link's own directory and not
             // from the working directory of the test.
             fs::create_symlink("real.png", d / "out.png");
             return true;
         },
         "out.png",
         true,
         "",
         "real.png",
         S_IFREG | 0600,
         {"out.png", "real.png"}},
        {"dangling symlink",
         [](const fs::path &d) {
             // Nothing has the target's name yet: the writer has to create made.png where the link
             // points and leave the link as it is.
             fs::create_symlink("made.png", d / "out.png");
             return true;
         },
         "out.png",
         true,
         "",
         "made.png",
         S_IFREG | 0644,
         {"out.png", "made.png"}},
        {"missing directory",
         [](const fs::path &) { return true; },
         "no/such/out.png",
         false,
         "No such file or directory",
         nullptr,
         0,
         {}},
        {"directory",
         [](const fs::path &d) { return fs::create_directory(d / "out.png"); },
         "out.png",
         false,
         "Is a directory",
         nullptr,
         0,
         {"out.png"}},
        {"character device",
         [root](const fs::path &d) {
             // mknod is subject to the umask, which would turn 0666 into 0644, so chmod sets the
             // mode again. Without root the row is skipped before mknod is tried.
             return root && ::mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                    ::chmod((d / "null").c_str(), 0666) == 0;
         },
         "null",
         true,
         "",
         nullptr,
         S_IFCHR | 0666,
         {"null"}},
        {"full disk",
         [root](const fs::path &d) {
             fs::create_directory(d / "small");
             if (!root || ::mount("tmpfs", (d / "small").c_str(), "tmpfs", 0, "size=64k") != 0) return false;
             // Written after the mount, which would otherwise hide the file. The 12 old bytes fit
             // in 64k; the 200,000 new ones do not.
             Put(d / "small" / "out.png", kOld, 0640);
             return true;
         },
         "small/out.png",
         false,
         "No space left on device",
         "small/out.png",
         S_IFREG | 0640,
         {"out.png"}},
    };
    for (const OutputKind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Each row starts from an empty directory, since its list of names is compared in full.
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        if (!kind.prepare(directory_)) {
            // GTEST_SKIP would leave the whole test, so a row that cannot run prints a line and
            // the loop goes on.
            std::printf("[  SKIPPED ] %s: not possible here (needs root, mknod or mount)\n", kind.name);
            continue;
        }
        const std::string path = (directory_ / kind.write).string();
        std::string error;
        const bool ok = WriteFileAtomically(path, kNew.data(), kNew.size(), &error);
        EXPECT_EQ(ok, kind.succeeds) << error;
        if (!ok) {
            EXPECT_NE(error.find(path), std::string::npos) << error;
            EXPECT_NE(error.find(kind.reason), std::string::npos) << error;
        }
        if (kind.holder != nullptr) {
            const fs::path holder = directory_ / kind.holder;
            // Goes by the result the writer reported: after a failure the old content must still
            // be there in full, neither cut short nor partly overwritten.
            EXPECT_EQ(Slurp(holder), ok ? kNew : kOld);
            EXPECT_EQ(ModeOf(holder), kind.mode) << std::oct << ModeOf(holder);
        } else if (kind.mode != 0) {
            EXPECT_EQ(ModeOf(directory_ / kind.write), kind.mode);  // still the device, not a file
        }
        // The full-disk row's names are those inside the mount; the outer directory holds just the
        // mount point.
        const fs::path listed = std::string(kind.name) == "full disk" ? directory_ / "small" : directory_;
        EXPECT_EQ(Names(listed), kind.names);
        if (std::string(kind.name) == "symlink" || std::string(kind.name) == "dangling symlink") {
            EXPECT_TRUE(S_ISLNK(ModeOf(directory_ / "out.png")));
        }
        // Has to come before the directory is next emptied, for a mounted directory cannot be
        // removed.
        if (std::string(kind.name) == "full disk") ::umount((directory_ / "small").c_str());
    }
}

TEST_F(OutputFileTest, NewFilesTakeTheUmask) {
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        ::umask(mask);
        // The mask is printed in decimal, giving new18, new63 and new2: three different names, so
        // every write creates its file.
        const fs::path path = directory_ / ("new" + std::to_string(mask));
        std::string error;
        ASSERT_TRUE(WriteFileAtomically(path.string(), "x", 1, &error)) << error;
        // 022 gives 0644, 077 gives 0600 and 002 gives 0664.
        EXPECT_EQ(ModeOf(path) & 0777, 0666 & ~mask);
    }
}

TEST_F(OutputFileTest, AFifoIsWrittenAsAStream) {
    const fs::path fifo = directory_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Reads in a second thread because a FIFO needs both ends: an ordinary open for writing waits
    // for a reader, and the content is larger than the pipe can hold at once.
    std::thread reader([&] { received = Slurp(fifo); });
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(fifo.string(), &error)) << error;
    EXPECT_FALSE(out.Seekable());
    EXPECT_TRUE(out.IsStream());
    ASSERT_TRUE(out.Write(kNew.data(), kNew.size(), &error)) << error;
    ASSERT_TRUE(out.Commit(&error)) << error;
    // Slurp returns only at end of file, which a FIFO reports once its writing end is closed. As
    // out is still in scope, Commit must have closed it, or this would wait.
    reader.join();
    EXPECT_EQ(received, kNew);
    EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
    EXPECT_EQ(Names(directory_), std::set<std::string>{"pipe"});
}

TEST_F(OutputFileTest, AnAbortedWriteLeavesTheOldFileAndNoTemporary) {
    const fs::path path = directory_ / "out.png";
    Put(path, kOld, 0644);
    {
        // The block ends without a Commit, so leaving it to the destructor is the abort under
        // test.
        OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Open(path.string(), &error)) << error;
        EXPECT_TRUE(out.Seekable());
        ASSERT_TRUE(out.Write(kNew.data(), kNew.size(), &error));
        EXPECT_EQ(Names(directory_).size(), 2u);  // the temporary beside the file
    }
    EXPECT_EQ(Slurp(path), kOld);
    EXPECT_EQ(Names(directory_), std::set<std::string>{"out.png"});
}

// A signal in the middle of a write: the temporary goes, the old file stays, the status says which signal.
TEST_F(OutputFileTest, SignalsRemoveTheTemporary) {
    // Forked where it stands, so that the child writes in this test's directory.
    GTEST_FLAG_SET(death_test_style, "fast");
    const fs::path path = directory_ / "out.png";
    Put(path, kOld, 0644);
    for (int signal : {SIGTERM, SIGINT}) {
        // The child's exit code tells how far it got: 3 for a failed open or write, 5 for a
        // missing temporary, 4 for a signal that did not end it. Expected are 143 for SIGTERM and
        // 130 for SIGINT, as ordinary exits; a child killed by the signal would not match.
        EXPECT_EXIT(
            {
                OutputFile out;
                std::string error;
                if (!out.Open(path.string(), &error) || !out.Write(kNew.data(), kNew.size(), &error))
                    _exit(3);
                if (Names(directory_).size() != 2) _exit(5);  // the temporary is there until the signal
                ::raise(signal);
                _exit(4);
            },
            ::testing::ExitedWithCode(128 + signal), "");
        // The child has ended by now, so this is what it left behind. The next signal's child
        // counts on it too, as it expects exactly two names.
        EXPECT_EQ(Names(directory_), std::set<std::string>{"out.png"});
        EXPECT_EQ(Slurp(path), kOld);
    }
}

TEST_F(OutputFileTest, SameOutputFileSeesThroughLinksAndSpellings) {
    Put(directory_ / "a.png", kOld, 0644);
    fs::create_symlink("a.png", directory_ / "link.png");
    const std::string a = (directory_ / "a.png").string();
    EXPECT_TRUE(SameOutputFile(a, (directory_ / "link.png").string()));
    EXPECT_TRUE(SameOutputFile(a, (directory_ / "." / "a.png").string()));
    // x has to exist for x/.. to lead anywhere on the file system. new.png does not exist, so the
    // two spellings must be matched without a file to compare.
    fs::create_directory(directory_ / "x");
    EXPECT_TRUE(
        SameOutputFile((directory_ / "new.png").string(), (directory_ / "x" / ".." / "new.png").string()));
    EXPECT_FALSE(SameOutputFile(a, (directory_ / "b.png").string()));
    EXPECT_TRUE(SameOutputFile("-", "-"));
    EXPECT_FALSE(SameOutputFile("-", a));
}

TEST_F(OutputFileTest, ExtendedAttributesOfTheReplacedFileAreKept) {
    const fs::path path = directory_ / "out.png";
    Put(path, kOld, 0644);
    // Stores six bytes without a terminator. Not every file system takes user attributes, so a
    // refusal here ends the test early and is no failure.
    if (::setxattr(path.c_str(), "user.origin", "camera", 6, 0) != 0) {
        std::printf("[  SKIPPED ] no user extended attributes on this file system\n");
        return;
    }
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path.string(), kNew.data(), kNew.size(), &error)) << error;
    // The zeroed buffer supplies the terminator that getxattr does not write and EXPECT_STREQ
    // needs.
    char value[16] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.origin", value, sizeof(value)), 6);
    EXPECT_STREQ(value, "camera");
}

TEST_F(OutputFileTest, TheReaderStopsAtItsByteLimit) {
    Put(directory_ / "big", std::string(1000, 'x'), 0644);
    std::string bytes, error;
    // The limit is inclusive: 1,000 bytes are refused at 999 and accepted at 1000.
    EXPECT_FALSE(ReadInputFile((directory_ / "big").string(), &bytes, &error, 999));
    EXPECT_NE(error.find("more than 999 bytes"), std::string::npos) << error;
    EXPECT_TRUE(ReadInputFile((directory_ / "big").string(), &bytes, &error, 1000)) << error;
    EXPECT_EQ(bytes.size(), 1000u);
}

TEST_F(OutputFileTest, TheReaderRefusesWhatIsNotARegularFileAtOnce) {
    const fs::path fifo = directory_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(directory_ / "dir");
    Put(directory_ / "plain", kOld, 0644);
    std::string bytes, error;
    EXPECT_FALSE(ReadInputFile(fifo.string(), &bytes, &error));  // would block for ever if it waited
    EXPECT_NE(error.find("a FIFO, not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(ReadInputFile((directory_ / "dir").string(), &bytes, &error));
    EXPECT_NE(error.find("a directory"), std::string::npos) << error;
    // This device never reaches an end of file, so it must be turned away by its kind and not by
    // reading it.
    EXPECT_FALSE(ReadInputFile("/dev/zero", &bytes, &error));
    EXPECT_NE(error.find("a character device"), std::string::npos) << error;
    EXPECT_FALSE(ReadInputFile((directory_ / "none").string(), &bytes, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    // The same strings have been through four refusals; the result must be just the file's 12
    // bytes.
    ASSERT_TRUE(ReadInputFile((directory_ / "plain").string(), &bytes, &error)) << error;
    EXPECT_EQ(bytes, kOld);
}

}  // namespace
}  // namespace vitrelle::host
