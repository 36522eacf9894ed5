/*
 * Checks the platform file layer against real objects on disk: temporary files and folders, a
 * FIFO, a bound socket and a character device from the test support helpers. Most calls answer
 * with a std::variant of the result or an IoError, or with an optional IoError that is empty on
 * success, so each test first asserts which alternative it got and only then reads it. Opened
 * files are checked for reading, seeking and moving of the handle; the checksum, the random source
 * and the error descriptions are checked on their own. The random test re-runs this same binary as
 * a child, so that test must keep its name and its gtest filter in step.
 */
#include "quillmoor/platform_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/evtx_builder.h"
#include "tests/support/special_files.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

namespace fs = std::filesystem;

// Fills a buffer with a pattern that depends on the index, so a read from the wrong offset shows
// up as wrong bytes. The product wraps modulo 256 in the cast: index 1234 gives 1234 * 7 + 3 =
// 8641, stored as 8641 - 33 * 256 = 193.
std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// Opens a file that the test expects to exist. If the open failed, the expectation records the
// failure and std::get then throws std::bad_variant_access, which ends the test.
PlatformFile open_ok(const std::string& path) {
  auto opened = PlatformFile::open_read_only(path);
  EXPECT_TRUE(std::holds_alternative<PlatformFile>(opened)) << path;
  return std::move(std::get<PlatformFile>(opened));
}

TEST(PlatformFile, CanonicalPathResolvesDotsAndLinks) {
  std::string dir = make_temp_dir();
  std::string file = write_temp_file("data.bin", {1, 2, 3});
  // The real path is taken through canonical_path itself, so the comparison at the link does not
  // depend on how the temporary folder's own path is spelled.
  std::string real = std::get<std::string>(PlatformFile::canonical_path(file));
  fs::create_symlink(real, dir + "/link.bin");

  // The "." component and the symlink both resolve to the same absolute path as the target.
  auto via_link = PlatformFile::canonical_path(dir + "/./link.bin");
  ASSERT_TRUE(std::holds_alternative<std::string>(via_link));
  EXPECT_EQ(std::get<std::string>(via_link), real);
  EXPECT_EQ(real.front(), '/');

  // A path through a folder that does not exist is not tidied up as text: it fails with NotFound
  // and the system's ENOENT.
  auto missing = PlatformFile::canonical_path(dir + "/nope/../absent.bin");
  ASSERT_TRUE(std::holds_alternative<IoError>(missing));
  EXPECT_EQ(std::get<IoError>(missing).kind, IoErrorKind::NotFound);
  EXPECT_EQ(std::get<IoError>(missing).os_code, ENOENT);
}

TEST(PlatformFile, OpenRefusesMissingPathsAndDirectories) {
  std::string dir = make_temp_dir();
  struct Case {
    std::string path;
    IoErrorKind kind;
    int os_code;  // 0: the file opens
  };
  // The control row's kind is never compared, because an os_code of 0 skips the error checks.
  const Case cases[] = {
      {write_temp_file("present.evtx", {1}), IoErrorKind::Other, 0},  // control
      {dir + "/absent.evtx", IoErrorKind::NotFound, ENOENT},
      {dir, IoErrorKind::IsADirectory, EISDIR},
  };
  for (const auto& c : cases) {
    auto opened = PlatformFile::open_read_only(c.path);
    if (c.os_code == 0) {
      EXPECT_TRUE(std::holds_alternative<PlatformFile>(opened)) << c.path;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<IoError>(opened)) << c.path;
    EXPECT_EQ(std::get<IoError>(opened).kind, c.kind) << c.path;
    EXPECT_EQ(std::get<IoError>(opened).os_code, c.os_code) << c.path;
    // The message holds the plain strerror text, while describe() adds " (os error N)", as the
    // IoError test at the end shows.
    EXPECT_EQ(std::get<IoError>(opened).message, std::strerror(c.os_code));
  }
}

// A FIFO nobody writes to would block the open (and a read) for good: it is refused at once, by
// the open and by the size, as are sockets and devices.
TEST(PlatformFile, OpenAndSizeRefuseWhatIsNotARegularFile) {
  const std::string fifo = make_fifo();
  ASSERT_FALSE(fifo.empty());
  // The socket is bound for the lifetime of the test so that its path exists while it is being
  // opened and measured.
  const BoundSocket socket;
  ASSERT_FALSE(socket.path().empty());
  struct Case {
    std::string path;
    std::string message;
    std::string open_message;  // the system refuses to open a socket itself
  };
  const Case cases[] = {
      {fifo, "not a regular file but a FIFO", "not a regular file but a FIFO"},
      {socket.path(), "not a regular file but a socket", std::string(std::strerror(ENXIO)) + " (os error 6)"},
      {kCharacterDevice, "not a regular file but a character device", "not a regular file but a character device"},
  };
  for (const Case& c : cases) {
    auto opened = PlatformFile::open_read_only(c.path);
    ASSERT_TRUE(std::holds_alternative<IoError>(opened)) << c.path;
    const IoError& error = std::get<IoError>(opened);
    EXPECT_EQ(error.describe(), c.open_message) << c.path;
    // Only a refusal made by the file layer itself has os_code 0, and that refusal is InvalidData.
    // The socket's open fails in the system with ENXIO, so its kind is not checked here.
    if (error.os_code == 0) {
      EXPECT_EQ(error.kind, IoErrorKind::InvalidData) << c.path;
    }

    // file_size_at gives its own "not a regular file" answer for all three kinds, the socket
    // included.
    auto size = file_size_at(c.path);
    ASSERT_TRUE(std::holds_alternative<IoError>(size)) << c.path;
    EXPECT_EQ(std::get<IoError>(size).describe(), c.message) << c.path;
  }
  // A regular file and a directory keep their answers: a size for both, EISDIR at the open.
  EXPECT_EQ(std::get<uint64_t>(file_size_at(write_temp_file("three.evtx", {1, 2, 3}))), 3u);
  // A folder still gets a size; it is only refused later, at the open, with EISDIR.
  EXPECT_TRUE(std::holds_alternative<uint64_t>(file_size_at(make_temp_dir())));
}

// The descriptor of a regular file is blocking again once opened.
TEST(PlatformFile, AnOpenedFileIsBlocking) {
  // read_exact returns an empty optional when all ten bytes arrive, so no error from a
  // non-blocking descriptor surfaces.
  PlatformFile file = open_ok(write_temp_file("blocking.evtx", counting_bytes(10)));
  std::vector<uint8_t> buf(10);
  EXPECT_FALSE(file.read_exact(buf.data(), buf.size()).has_value());
  EXPECT_EQ(buf, counting_bytes(10));
}

TEST(PlatformFile, ReadExactAndReadUpTo) {
  auto bytes = counting_bytes(1000);
  PlatformFile file = open_ok(write_temp_file("r.bin", bytes));
  ASSERT_TRUE(file.is_open());

  std::vector<uint8_t> buf(600);
  // The first 600 of the 1000 bytes are read, which leaves the position at 600.
  EXPECT_FALSE(file.read_exact(buf.data(), 600));
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin()));

  // 400 bytes left: read_up_to stops at the end of the file, read_exact fails there.
  size_t got = 12345;
  // got starts at 12345 so the test can see that read_up_to overwrites it. Here it gets 400 bytes,
  // the rest of the file, without an error.
  EXPECT_FALSE(file.read_up_to(buf.data(), 600, got));
  EXPECT_EQ(got, 400u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 400, bytes.begin() + 600));
  // At the end of the file read_up_to still succeeds and reports 0 bytes.
  EXPECT_FALSE(file.read_up_to(buf.data(), 600, got));
  EXPECT_EQ(got, 0u);

  // From offset 900 only 100 bytes remain, so asking for 200 fails with UnexpectedEof. That error
  // carries no OS code and its description has no "(os error)" suffix.
  ASSERT_FALSE(file.seek(900));
  auto short_read = file.read_exact(buf.data(), 200);
  ASSERT_TRUE(short_read.has_value());
  EXPECT_EQ(short_read->kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(short_read->os_code, 0);
  EXPECT_EQ(short_read->describe(), "failed to fill whole buffer");

  ASSERT_FALSE(file.seek(100));
  // 900 bytes are left after offset 100, so the 50-byte limit, not the end of the file, is what
  // ends this read.
  EXPECT_FALSE(file.read_up_to(buf.data(), 50, got));
  EXPECT_EQ(got, 50u) << "the limit stops the read";
  EXPECT_EQ(buf[0], bytes[100]);
}

TEST(PlatformFile, SeeksAndPositions) {
  PlatformFile file = open_ok(write_temp_file("s.bin", counting_bytes(5000)));
  // The sentinel values 99 and 0 prove that position and seek_end write their outputs.
  uint64_t pos = 99;
  ASSERT_FALSE(file.position(pos));
  EXPECT_EQ(pos, 0u);
  uint64_t end = 0;
  // seek_end reports the new position, which equals the 5000-byte size, and it also moves the
  // position there.
  ASSERT_FALSE(file.seek_end(end));
  EXPECT_EQ(end, 5000u);
  ASSERT_FALSE(file.position(pos));
  EXPECT_EQ(pos, 5000u);
  ASSERT_FALSE(file.seek(1234));
  ASSERT_FALSE(file.position(pos));
  EXPECT_EQ(pos, 1234u);
  uint8_t byte = 0;
  ASSERT_FALSE(file.read_exact(&byte, 1));
  // The byte at offset 1234 follows the counting pattern, so it is (1234 * 7 + 3) mod 256 = 193.
  EXPECT_EQ(byte, static_cast<uint8_t>(1234 * 7 + 3));

  // Beyond the end is a valid position; reading there gives nothing.
  ASSERT_FALSE(file.seek(1 << 20));
  size_t got = 1;
  EXPECT_FALSE(file.read_up_to(&byte, 1, got));
  EXPECT_EQ(got, 0u);

  // UINT64_MAX cannot be used as an offset; the seek fails with os_code EINVAL.
  auto too_far = file.seek(UINT64_MAX);
  ASSERT_TRUE(too_far.has_value());
  EXPECT_EQ(too_far->os_code, EINVAL);
}

TEST(PlatformFile, ClosedFilesFailAndMovesTransferTheHandle) {
  PlatformFile a = open_ok(write_temp_file("m.bin", counting_bytes(10)));
  // After the move constructor the source reports closed, and the destination reads from the
  // handle that was moved over.
  PlatformFile b(std::move(a));
  EXPECT_FALSE(a.is_open());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(b.is_open());
  uint8_t byte;
  EXPECT_FALSE(b.read_exact(&byte, 1));

  PlatformFile c;
  c = std::move(b);
  EXPECT_TRUE(c.is_open());
  // A second close on a closed file is allowed and does nothing further.
  c.close();
  c.close();
  EXPECT_FALSE(c.is_open());
  // Any operation on a closed file fails with EBADF, and its description follows the same "text
  // (os error N)" form as other system errors.
  auto error = c.seek(0);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->os_code, EBADF);
  EXPECT_EQ(error->describe(), std::string(std::strerror(EBADF)) + " (os error " + std::to_string(EBADF) + ")");
}

TEST(Crc32, StandardCheckValueAndContinuation) {
  const std::string check = "123456789";
  const auto* data = reinterpret_cast<const uint8_t*>(check.data());
  // The running value starts at 0; the expected constant is the one the test name calls the
  // standard check value for this input.
  EXPECT_EQ(crc32_update(0, data, check.size()), 0xCBF43926u);
  // With an empty input the running value comes back unchanged.
  EXPECT_EQ(crc32_update(0, data, 0), 0u);
  // Feeding the first 4 bytes and then the last 5 gives the same result as one pass, so a checksum
  // can be carried across separate reads.
  uint32_t split = crc32_update(crc32_update(0, data, 4), data + 4, 5);
  EXPECT_EQ(split, 0xCBF43926u);
}

// Hash keys must not be foreseeable: two runs of the same program draw other values, and the
// values of one run all differ. The test runs this program twice more, each run writing its
// first values to the file named by the variable.
TEST(OsRandom, EveryRunDrawsOtherValues) {
  constexpr const char* kChildVariable = "QUILLMOOR_OS_RANDOM_OUT";
  // In a child run the variable names an output file: the child writes its first two draws,
  // space-separated with no newline, and returns without running the parent checks.
  if (const char* out = std::getenv(kChildVariable)) {
    std::ofstream(out) << os_random_u64() << ' ' << os_random_u64();
    return;
  }
  std::set<uint64_t> seen;
  // 64 draws in one process must all be distinct.
  for (int i = 0; i < 64; ++i) seen.insert(os_random_u64());
  EXPECT_EQ(seen.size(), 64u);

  // /proc/self/exe points at this test binary, which is started again as each child.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // The process id in the folder name keeps concurrent runs of the suite from sharing output
  // files.
  const fs::path folder = fs::temp_directory_path() / ("quillmoor-os-random-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::string firsts[2];
  for (int run = 0; run < 2; ++run) {
    const fs::path out = folder / std::to_string(run);
    // The child gets the variable, runs only this test through the gtest filter, and has its
    // console output discarded.
    const std::string command = std::string(kChildVariable) + "='" + out.string() + "' '" + self.string() +
                                "' --gtest_filter=OsRandom.EveryRunDrawsOtherValues >/dev/null 2>&1";
    // std::system returns 0 only when the shell ran the child and the child's test passed.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The whole file is read as one line, because the child writes no newline.
    std::getline(std::ifstream(out), firsts[run]);
    EXPECT_FALSE(firsts[run].empty()) << run;
  }
  fs::remove_all(folder);
  // The two children must have drawn different first values.
  EXPECT_NE(firsts[0], firsts[1]);
}

TEST(IoError, KindsAndDescriptions) {
  struct Case {
    int code;
    IoErrorKind kind;
  };
  const Case cases[] = {{ENOENT, IoErrorKind::NotFound},         {EACCES, IoErrorKind::PermissionDenied},
                        {EPERM, IoErrorKind::PermissionDenied},  {EINTR, IoErrorKind::Interrupted},
                        {EISDIR, IoErrorKind::IsADirectory},     {EIO, IoErrorKind::Other}};
  for (const auto& c : cases) {
    // from_errno maps each code to a kind; both EACCES and EPERM become PermissionDenied, and EIO,
    // which has no kind of its own, falls to Other.
    IoError e = IoError::from_errno(c.code);
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_EQ(e.describe(), std::string(std::strerror(c.code)) + " (os error " + std::to_string(c.code) + ")");
  }
  // An error built by the code itself carries no OS code, so describe() returns the message as it
  // was given, with no "(os error)" suffix.
  IoError own = IoError::invalid_data("name at offset 12: invalid data");
  EXPECT_EQ(own.kind, IoErrorKind::InvalidData);
  EXPECT_EQ(own.describe(), "name at offset 12: invalid data");
}

}  // namespace
}  // namespace quillmoor::testing
