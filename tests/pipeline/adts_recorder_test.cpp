/*
 * Checks the recorder that writes encoded frames into a folder of time-split files, through its
 * two static helpers and through whole recordings. Each recorder gets a note callback that tags
 * messages "file " or "fail ". Where timing matters it also gets a clock lambda that reads the
 * local variable now, so a test moves time by assigning to now between Write calls. The cases
 * cover boundaries counted from local midnight, the naming and no-overwrite rules, a failure
 * reported once with a delayed retry, and a folder that cannot be made.
 */
#include "pipeline/adts_recorder.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Makes a unique temporary folder and removes it, with everything inside, when the test ends.
struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-rec-XXXXXX").string();
    // mkdtemp fills in the XXXXXX part of the pattern in place, so the string's own buffer has to
    // be writable.
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of a destructor.
    fs::remove_all(path, ec);
  }
  fs::path path;
};

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Local time as a time_t.
std::time_t At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime decide daylight saving itself, so the values are local wall-clock times
  // whatever the season.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST(AdtsRecorderTest, SplitBoundariesCountFromLocalMidnight) {
  struct Case {
    std::time_t t;
    int split;
    std::time_t next;
  };
  // Traced: at 10:15:00 with 3600 s the next hour mark is 11:00, but at exactly 11:00:00 the
  // answer is 12:00, so an instant on a boundary belongs to the new file. With 7 hours the marks
  // are 00, 07, 14 and 21; the one after 21:00 would be 04:00 next day, so midnight cuts it short.
  const Case cases[] = {
      {At(2026, 3, 2, 10, 15, 0), 3600, At(2026, 3, 2, 11, 0, 0)},
      {At(2026, 3, 2, 10, 59, 59), 3600, At(2026, 3, 2, 11, 0, 0)},
      {At(2026, 3, 2, 11, 0, 0), 3600, At(2026, 3, 2, 12, 0, 0)},
      {At(2026, 3, 2, 10, 15, 1), 900, At(2026, 3, 2, 10, 30, 0)},
      {At(2026, 3, 2, 10, 15, 1), 5, At(2026, 3, 2, 10, 15, 5)},
      // 7 hours do not divide a day: the day's last file ends at midnight.
      {At(2026, 3, 2, 22, 0, 0), 7 * 3600, At(2026, 3, 3, 0, 0, 0)},
      {At(2026, 3, 2, 23, 59, 59), 1440 * 60, At(2026, 3, 3, 0, 0, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AdtsRecorder::NextBoundary(c.t, c.split), c.next) << AdtsRecorder::FileName(c.t) << " / " << c.split;
  // Names use the local start time, zero-padded, with dashes in place of colons.
  EXPECT_EQ(AdtsRecorder::FileName(At(2026, 3, 2, 9, 5, 7)), "2026-03-02_09-05-07");
}

TEST(AdtsRecorderTest, NewFileAtEachBoundaryNamedByItsStartAndNeverOverwritten) {
  Folder folder;
  const fs::path dir = folder.path / "made/on/demand";
  // Two seconds before a 60-second boundary, so the first file is short and is named by its first
  // frame rather than by a boundary.
  std::time_t now = At(2026, 3, 2, 10, 0, 58);
  std::vector<std::string> notes;
  AdtsRecorder rec(
      dir.string(), 60,
      [&](bool failed, const std::string& text) { notes.push_back((failed ? "fail " : "file ") + text); },
      [&] { return now; });
  // A file with the name the third file will want is already there.
  fs::create_directories(dir);
  std::ofstream(dir / "2026-03-02_10-02-00.aac") << "keep me";

  const std::string a = "frame-A", b = "frame-B", c = "frame-C";
  auto write = [&](const std::string& f) { rec.Write(reinterpret_cast<const std::uint8_t*>(f.data()), f.size()); };
  write(a);
  write(a);
  now = At(2026, 3, 2, 10, 1, 0);  // the boundary
  write(b);
  now = At(2026, 3, 2, 10, 1, 30);
  write(b);
  now = At(2026, 3, 2, 10, 2, 0);
  write(c);

  EXPECT_EQ(Read(dir / "2026-03-02_10-00-58.aac"), a + a);
  EXPECT_EQ(Read(dir / "2026-03-02_10-01-00.aac"), b + b);
  EXPECT_EQ(Read(dir / "2026-03-02_10-02-00.aac"), "keep me");
  // The taken name gets a "-1" suffix instead of being overwritten, and the note reports the
  // suffixed path.
  EXPECT_EQ(Read(dir / "2026-03-02_10-02-00-1.aac"), c);
  const std::vector<std::string> expected = {"file " + (dir / "2026-03-02_10-00-58.aac").string(),
                                             "file " + (dir / "2026-03-02_10-01-00.aac").string(),
                                             "file " + (dir / "2026-03-02_10-02-00-1.aac").string()};
  // One "file" note per file opened, in order, and no "fail" note.
  EXPECT_EQ(notes, expected);
}

// A disk that fills (here: the file-size limit) is said once, the frames
// are dropped meanwhile, and a fresh file starts once writing works again.
TEST(AdtsRecorderTest, WriteFailureIsReportedOnceAndRecordingResumesInANewFile) {
  Folder folder;
  std::time_t now = At(2026, 3, 2, 10, 0, 0);
  std::vector<std::string> notes;
  AdtsRecorder rec(
      folder.path.string(), 3600,
      [&](bool failed, const std::string& text) { notes.push_back((failed ? "fail " : "file ") + text); },
      [&] { return now; });
  const std::string frame(100, 'x');
  auto write = [&] { rec.Write(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()); };

  // saved keeps the original limit so it can be put back once the failure has been staged.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, going past the size limit makes the write fail with an error instead of
  // killing the test process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 250;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 10; ++i) write();  // two fit, the third is cut at 250 bytes
  now += AdtsRecorder::kRetrySeconds - 1;
  write();  // too early to try again
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, oldHandler);
  // now is now kRetrySeconds past the start time, and the next file is named by this moment.
  now += 1;
  write();
  write();

  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], "file " + (folder.path / "2026-03-02_10-00-00.aac").string());
  // Only the prefix is fixed; the rest is the system's error text.
  EXPECT_EQ(notes[1].rfind("fail cannot write " + (folder.path / "2026-03-02_10-00-00.aac").string() + ": ", 0), 0u)
      << notes[1];
  EXPECT_EQ(notes[2], "file " + (folder.path / "2026-03-02_10-00-10.aac").string());
  // 250 bytes: two whole 100-byte frames and 50 bytes of the third, cut at the limit.
  EXPECT_EQ(Read(folder.path / "2026-03-02_10-00-00.aac").size(), 250u);
  // Holds only the two writes made after the retry and nothing from the dropped frames.
  EXPECT_EQ(Read(folder.path / "2026-03-02_10-00-10.aac"), frame + frame);
}

TEST(AdtsRecorderTest, AFolderThatCannotBeMadeIsReportedAndNothingThrows) {
  Folder folder;
  std::ofstream(folder.path / "plain-file") << "x";
  std::vector<std::string> notes;
  // No clock is passed here, so the recorder uses its own time source.
  AdtsRecorder rec((folder.path / "plain-file/rec").string(), 3600,
                   [&](bool failed, const std::string& text) { notes.push_back((failed ? "fail " : "file ") + text); });
  const std::string frame = "frame";
  for (int i = 0; i < 5; ++i) rec.Write(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  // Five writes give one note, so the failure is not repeated for each frame.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("fail cannot make the record folder"), std::string::npos) << notes[0];
  // Making a folder below a plain file fails with ENOTDIR, and its message text is checked.
  EXPECT_NE(notes[0].find("Not a directory"), std::string::npos) << notes[0];
}

}  // namespace
}  // namespace vantrel
