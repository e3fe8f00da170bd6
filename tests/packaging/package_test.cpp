// The Debian package as a user gets it: built with cpack from this build,
// listed with dpkg-deb, unpacked into a scratch root with dpkg -x, and its
// parts checked by the tools that consume them (desktop-file-validate,
// systemd-analyze verify, man -l) and by running the unpacked program.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <iostream>
#include <regex>
#include <set>

#include "app/command_line.hpp"
#include "app/version_info.hpp"
#include "integration/notify_listener.hpp"
#include "integration/peers.hpp"
#include "settings/settings_catalog.hpp"
#include "ui/panel_artwork.hpp"

#ifdef VANTREL_ICON_SVG
#include <QPainter>
#include <QSvgRenderer>
#endif

namespace vantrel::testing {
namespace {

// Checks the Debian package and an install tree. A suite fixture builds the package once, unpacks
// it into a scratch root, and records any missing tool or failed step in static fields. SetUp then
// stops every test with the reason, so each test body can assume that the package file and
// unpacked root exist. Each test runs external tools through RunTool and compares their output
// with files under the unpacked root or with the program's own usage, version and settings
// catalog. The unit helpers rewrite /usr/bin/vantrel-pc to the unpacked binary before handing a
// unit to systemd-analyze. The InstallTree test does not use the fixture and needs only a built
// tree.
const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Without VANTREL_BUILD_DIR this falls back to the current directory, so the suite works when
// started from the build folder.
fs::path BuildDir() {
  const char* dir = std::getenv("VANTREL_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

// Looks only in these fixed folders, not in PATH, so a tool installed anywhere else counts as
// missing.
bool HaveTool(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"})
    if (::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  return false;
}

// Returns the captured output and puts the exit status in *code. If the process cannot start,
// *code is -1 and the output is empty. Every call with the same scratch folder names the same
// scratch/run.out.
std::string RunTool(const std::vector<std::string>& args, const fs::path& scratch, int* code,
                    std::chrono::seconds limit = std::chrono::seconds(120),
                    const std::map<std::string, std::string>& env = {}) {
  Process p;
  if (!p.Start(args, scratch / "run.out", env)) {
    *code = -1;
    return "";
  }
  *code = p.Wait(limit);
  return p.Output();
}

// Runs of white space as one space, so wrapped text reads as written.
std::string Squeeze(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    // Leading white space is dropped because out is still empty, and trailing white space is
    // dropped because a space is only added before the next visible character. For example, "  a\n
    // b " becomes "a b".
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// One package for the whole suite: building it is the slow part.
class PackageTest : public ::testing::Test {
 protected:
  // Each failed step returns early and leaves missing_ non-empty or deb_ or root_ empty. SetUp
  // turns that state into a failure for every test, so the slow cpack build (allowed 300 s) runs
  // only once.
  static void SetUpTestSuite() {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "dpkg", "file"})
      if (!HaveTool(tool)) missing_ += std::string(" ") + tool;
    if (!missing_.empty()) return;
    dir_ = new TempDir;
    const fs::path out = dir_->path() / "package";
    int code = -1;
    cpackLog_ =
        RunTool({"cpack", "--config", (BuildDir() / "CPackConfig.cmake").string(), "-G", "DEB", "-B", out.string()},
                dir_->path(), &code, std::chrono::seconds(300));
    if (code != 0) return;
    // If the output folder holds several .deb files, the last one the iteration visits is kept.
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    if (deb_.empty()) return;
    root_ = dir_->path() / "root";
    fs::create_directories(root_);
    RunTool({"dpkg", "-x", deb_.string(), root_.string()}, dir_->path(), &code);
    // Clearing root_ makes SetUp fail each test with the dpkg message rather than let tests read a
    // half-unpacked tree.
    if (code != 0) root_.clear();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // These checks run in order, so a missing tool is reported before the cpack log and the cpack
  // log before the dpkg failure. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(missing_.empty()) << "tools missing (scripts/bootstrap installs them):" << missing_;
    ASSERT_FALSE(deb_.empty()) << cpackLog_;
    ASSERT_FALSE(root_.empty()) << "dpkg -x failed on " << deb_;
  }
  // The exit status of dpkg-deb is not checked, so an unknown field yields whatever the tool
  // printed. Trailing line ends are stripped so the value compares exactly.
  static std::string Field(const std::string& name) {
    int code = -1;
    std::string value = RunTool({"dpkg-deb", "-f", deb_.string(), name}, scratch_.path(), &code);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
  }

  // Each name is added with a leading space, so the SetUp message reads "...:" followed by " cpack
  // dpkg".
  static inline std::string missing_;
  // Held by pointer so it lives from SetUpTestSuite until TearDownTestSuite deletes it. It holds
  // both the package output and the unpacked root.
  static inline TempDir* dir_ = nullptr;
  static inline std::string cpackLog_;
  static inline fs::path deb_;
  static inline fs::path root_;
  // A static object, so it exists before any test and is shared by Field and every test for tool
  // output.
  static inline TempDir scratch_;
};

TEST_F(PackageTest, HoldsTheProgramMenuEntryIconsManualUnitsAndReadme) {
  int code = -1;
  const std::string listing = RunTool({"dpkg-deb", "-c", deb_.string()}, scratch_.path(), &code);
  ASSERT_EQ(code, 0) << listing;
  // dpkg-deb -c lists paths with a leading "./" and folders with a trailing slash, so the settings
  // folder is listed as "./etc/vantrel-pc/".
  std::vector<std::string> expected = {"./usr/bin/vantrel-pc",
                                       "./usr/bin/vantrel-pc-gui",
                                       "./usr/share/applications/vantrel-pc.desktop",
                                       "./usr/share/man/man1/vantrel-pc.1.gz",
                                       "./usr/lib/systemd/system/vantrel-pc@.service",
                                       "./usr/lib/systemd/user/vantrel-pc@.service",
                                       "./usr/lib/sysusers.d/vantrel-pc.conf",
                                       "./usr/share/doc/vantrel-pc/README.md",
                                       "./etc/vantrel-pc/"};
  // Adds one PNG per size, for example "./usr/share/icons/hicolor/48x48/apps/vantrel-pc.png".
  for (int size : kIconSizes)
    expected.push_back("./usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                       "/apps/vantrel-pc.png");
#ifdef VANTREL_ICON_SVG
  expected.push_back("./usr/share/icons/hicolor/scalable/apps/vantrel-pc.svg");
#endif
  for (const auto& path : expected) {
    // The entry must sit between a space and a line end. This way "./usr/bin/vantrel-pc" is not
    // satisfied by the "./usr/bin/vantrel-pc-gui" line.
    EXPECT_NE(listing.find(" " + path + "\n"), std::string::npos) << path << "\n" << listing;
    // Joining root_ with a "./usr/..." path keeps it under the unpacked root.
    EXPECT_TRUE(fs::exists(root_ / path)) << path;
  }
  // Nothing of the build machine's own layout.
  EXPECT_EQ(listing.find("/usr/local"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("/stage"), std::string::npos) << listing;

  EXPECT_EQ(Field("Package"), "vantrel-pc");
  EXPECT_EQ(Field("Version"), ProgramVersion());
  // The dependencies are the shared libraries the program really links.
  const std::string depends = Field("Depends");
  // A substring search, so "libc6" also matches an entry such as "libc6 (>= ...)".
  for (const char* library : {"libfdk-aac2", "libasound2", "libqt6core6", "libqt6widgets6", "libc6"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in: " << depends;
  // The exit status of ldd is not checked; only its output is searched for the encoder library.
  int ldd = -1;
  const std::string linked = RunTool({"ldd", (root_ / "usr/bin/vantrel-pc").string()}, scratch_.path(), &ldd);
  EXPECT_NE(linked.find("libfdk-aac.so.2"), std::string::npos) << linked;
}

TEST_F(PackageTest, UnpackedProgramReportsItsAndTheEncoderLibraryVersion) {
  int code = -1;
  const std::string out = RunTool({(root_ / "usr/bin/vantrel-pc").string(), "--version"}, scratch_.path(), &code);
  EXPECT_EQ(code, 0) << out;
  // The whole output must equal VersionText(), and the two regex checks below pin its first and
  // last lines.
  EXPECT_EQ(out, VersionText());
  // regex_replace escapes the dots of the version, turning "1.2.3" into "1\.2\.3", so each dot
  // matches only a literal dot.
  EXPECT_TRUE(std::regex_search(
      out, std::regex("^vantrel-pc " + std::regex_replace(ProgramVersion(), std::regex("\\."), "\\.") + "\n")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\nAAC encoder: fdk-aac [0-9]+\\.[0-9]+\\.[0-9]+\n$"))) << out;
}

TEST_F(PackageTest, MenuEntryIsValidAndItsIconIsTheWindowsIcon) {
  const fs::path desktop = root_ / "usr/share/applications/vantrel-pc.desktop";
  // Unlike the systemd-analyze tests, a missing validator is a failure, not a skip.
  if (HaveTool("desktop-file-validate")) {
    int code = -1;
    const std::string out = RunTool({"desktop-file-validate", desktop.string()}, scratch_.path(), &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out, "") << out;  // hints and warnings count too
  } else {
    ADD_FAILURE() << "desktop-file-validate missing (scripts/bootstrap installs desktop-file-utils)";
  }
  const std::string entry = ReadFileText(desktop);
  // Framed by line ends, so the Exec and Icon values must be exactly the program name, with no
  // arguments.
  EXPECT_NE(entry.find("\nExec=vantrel-pc\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=vantrel-pc\n"), std::string::npos) << entry;

  // Static because QGuiApplication keeps references to argc and argv, which must outlive the
  // application object.
  static int argc = 1;
  static char name[] = "test_packaging";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt allows one application object, so it is created by the first test that reaches here and
  // reused by later runs.
  if (QGuiApplication::instance() == nullptr) new QGuiApplication(argc, argv);  // lives for the whole run
  for (int size : kIconSizes) {
    SCOPED_TRACE(size);
    const std::string side = std::to_string(size);
    QImage installed;
    ASSERT_TRUE(
        installed.load(QString::fromStdString(
                           (root_ / "usr/share/icons/hicolor" / (side + "x" + side) / "apps/vantrel-pc.png").string()),
                       "PNG"));
    EXPECT_EQ(installed.size(), QSize(size, size));
    const QImage drawn = DrawAppIcon(size).toImage();
    // Both sides are converted to ARGB32 so that a difference in pixel format alone cannot fail
    // the pixel comparison.
    EXPECT_EQ(installed.convertToFormat(QImage::Format_ARGB32), drawn.convertToFormat(QImage::Format_ARGB32));
  }
#ifdef VANTREL_ICON_SVG
  // The scalable icon draws the same picture: rendered at 64 pixels it is
  // within antialiasing of the window's own 64-pixel icon.
  QSvgRenderer svg(QString::fromStdString((root_ / "usr/share/icons/hicolor/scalable/apps/vantrel-pc.svg").string()));
  ASSERT_TRUE(svg.isValid());
  // A transparent premultiplied canvas is filled by render, so parts the SVG leaves empty compare
  // as transparent.
  QImage scaled(64, 64, QImage::Format_ARGB32_Premultiplied);
  scaled.fill(Qt::transparent);
  {
    QPainter painter(&scaled);
    svg.render(&painter);
  }
  const QImage drawn = DrawAppIcon(64).toImage().convertToFormat(QImage::Format_ARGB32);
  scaled = scaled.convertToFormat(QImage::Format_ARGB32);
  int far = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const QColor a = scaled.pixelColor(x, y), b = drawn.pixelColor(x, y);
      // A pixel counts as clearly different when its four channel differences add up to more than
      // 96. For example, red off by 40 and alpha off by 60 gives 100 and counts.
      if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) +
              std::abs(a.alpha() - b.alpha()) >
          96)
        ++far;
    }
  }
  // 64*64/50 is 81 in integer division, so at most 80 of the 4096 pixels (about 2%) may differ
  // clearly.
  EXPECT_LT(far, 64 * 64 / 50) << "pixels that differ clearly";
#endif
}

// systemd-analyze verify reports problems as warnings and still exits 0, so
// any output counts as a failure.
std::string VerifyUnit(const fs::path& unit, const fs::path& binary, bool user, const fs::path& scratch, int* code) {
  // The system and user instances go to separate subfolders, and the tool gets its own
  // XDG_RUNTIME_DIR with mode 0700 inside the scratch folder instead of the caller's.
  const fs::path dir = scratch / (user ? "user" : "system");
  fs::create_directories(dir);
  fs::create_directories(scratch / "runtime");
  ::chmod((scratch / "runtime").c_str(), 0700);
  // An instance of the template, run from where the package was unpacked.
  std::string text = ReadFileText(unit);
  // The search resumes after the inserted text because the unpacked binary path, such as
  // ".../root/usr/bin/vantrel-pc", itself ends in the searched string. Restarting at `at` would
  // match it again forever.
  for (std::size_t at = text.find("/usr/bin/vantrel-pc"); at != std::string::npos;
       at = text.find("/usr/bin/vantrel-pc", at + binary.string().size()))
    text.replace(at, std::string("/usr/bin/vantrel-pc").size(), binary.string());
  // The instance name makes %i resolve to "studio".
  const fs::path instance = dir / "vantrel-pc@studio.service";
  WriteFileText(instance, text);
  std::vector<std::string> args = {"systemd-analyze"};
  if (user) args.push_back("--user");
  // --man=no keeps verify from looking up the man pages named in Documentation=.
  for (const char* a : {"verify", "--man=no"}) args.push_back(a);
  args.push_back(instance.string());
  return RunTool(args, scratch, code, std::chrono::seconds(60), {{"XDG_RUNTIME_DIR", (scratch / "runtime").string()}});
}

TEST_F(PackageTest, ServiceUnitsRunTheHeadlessProgramAndPassSystemdsCheck) {
  const std::string system = ReadFileText(root_ / "usr/lib/systemd/system/vantrel-pc@.service");
  const std::string user = ReadFileText(root_ / "usr/lib/systemd/user/vantrel-pc@.service");
  // The system unit reads /etc/vantrel-pc/<instance>.vtlses, and the user unit reads the same name
  // under %E, the manager's configuration folder.
  EXPECT_NE(system.find("\nExecStart=/usr/bin/vantrel-pc --headless --file /etc/vantrel-pc/%i.vtlses\n"),
            std::string::npos)
      << system;
  EXPECT_NE(user.find("\nExecStart=/usr/bin/vantrel-pc --headless --file %E/vantrel-pc/%i.vtlses\n"), std::string::npos)
      << user;
  for (const std::string* unit : {&system, &user}) {
    for (const char* line : {"\nRestart=on-failure\n", "\nKillSignal=SIGTERM\n", "\nStandardOutput=journal\n"})
      EXPECT_NE(unit->find(line), std::string::npos) << line << *unit;
  }

  // The literal checks above still ran; only the systemd-analyze verification is skipped.
  if (!HaveTool("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed: the units were not verified";
  const fs::path binary = root_ / "usr/bin/vantrel-pc";
  int code = -1;
  std::string out = VerifyUnit(root_ / "usr/lib/systemd/system/vantrel-pc@.service", binary, false,
                               scratch_.path() / "verify", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out, "") << out;
  out = VerifyUnit(root_ / "usr/lib/systemd/user/vantrel-pc@.service", binary, true, scratch_.path() / "verify", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out, "") << out;

  // The same check on a unit with a fault does complain.
  const fs::path broken = scratch_.path() / "broken.service";
  std::string text = system;
  text.replace(text.find("Restart=on-failure"), std::string("Restart=on-failure").size(), "Restart=sometimes");
  WriteFileText(broken, text);
  out = VerifyUnit(broken, binary, false, scratch_.path() / "verify-broken", &code);
  EXPECT_NE(out.find("sometimes"), std::string::npos) << out;
}

// The exposure `systemd-analyze security --offline=true` gives a unit, or -1.
double ExposureScore(const fs::path& unit, const fs::path& binary, bool user, const fs::path& scratch,
                     std::string* report) {
  const fs::path dir = scratch / (user ? "user" : "system");
  fs::create_directories(dir);
  fs::create_directories(scratch / "runtime");
  ::chmod((scratch / "runtime").c_str(), 0700);
  std::string text = ReadFileText(unit);
  for (std::size_t at = text.find("/usr/bin/vantrel-pc"); at != std::string::npos;
       at = text.find("/usr/bin/vantrel-pc", at + binary.string().size()))
    text.replace(at, std::string("/usr/bin/vantrel-pc").size(), binary.string());
  const fs::path instance = dir / "vantrel-pc@studio.service";
  WriteFileText(instance, text);
  std::vector<std::string> args = {"systemd-analyze"};
  if (user) args.push_back("--user");
  // --offline=true scores the unit file itself without asking a running manager about it.
  for (const char* a : {"security", "--offline=true", "--no-pager"}) args.push_back(a);
  args.push_back(instance.string());
  int code = -1;
  *report =
      RunTool(args, scratch, &code, std::chrono::seconds(60), {{"XDG_RUNTIME_DIR", (scratch / "runtime").string()}});
  std::smatch m;
  if (!std::regex_search(*report, m, std::regex("Overall exposure level for [^:]+: ([0-9]+\\.[0-9])"))) return -1;
  return std::stod(m[1]);
}

// The units confine the service as far as it can run: the system unit at
// 2.0 or below, the user unit as low as a user's manager allows.
TEST_F(PackageTest, ServiceUnitsAreNotifyTypeWithWatchdogAndHardened) {
  // Both units must carry the same notify, watchdog and hardening lines.
  for (const char* path : {"usr/lib/systemd/system/vantrel-pc@.service", "usr/lib/systemd/user/vantrel-pc@.service"}) {
    const std::string unit = ReadFileText(root_ / path);
    for (const char* line : {"\nType=notify\n", "\nWatchdogSec=60\n", "\nNotifyAccess=main\n", "\nUMask=0077\n",
                             "\nProtectSystem=strict\n", "\nNoNewPrivileges=yes\n"})
      EXPECT_NE(unit.find(line), std::string::npos) << path << line;
  }
  if (!HaveTool("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed: the units were not scored";
  const fs::path binary = root_ / "usr/bin/vantrel-pc";
  std::string report;
  const double system = ExposureScore(root_ / "usr/lib/systemd/system/vantrel-pc@.service", binary, false,
                                      scratch_.path() / "security", &report);
  // A report that could not be parsed gives -1 and fails here, printing the report.
  EXPECT_GE(system, 0) << report;
  EXPECT_LE(system, 2.0) << report;
  const double user = ExposureScore(root_ / "usr/lib/systemd/user/vantrel-pc@.service", binary, true,
                                    scratch_.path() / "security", &report);
  EXPECT_GE(user, 0) << report;
  EXPECT_LE(user, 2.0) << report;
  // Printed so the scores show in passing runs too.
  std::cout << "exposure: system unit " << system << ", user unit " << user << "\n";
}

// The value of the first "Key=" line of a unit, or empty.
std::string UnitValue(const std::string& unit, const std::string& key) {
  // Searching for "\n" + key + "=" keeps "Type" from matching a line such as "ExecType=". The
  // value starts key.size() + 2 characters later, after the newline and the '=' sign. If the last
  // line has no line end, the value runs to the end of the text.
  const auto at = unit.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const auto start = at + key.size() + 2;
  return unit.substr(start, unit.find('\n', start) - start);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // Resumes after the replacement, so a replacement that contains `from` is not rewritten again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// What systemd would start for vantrel-pc@studio.service, run here: the
// unit's own command line and environment, with the folders systemd provides
// (/etc, %S, %t) moved into a scratch folder, standard input closed, and
// SIGTERM to stop it.
TEST_F(PackageTest, SystemUnitsCommandStreamsFromItsSettingsFileAndStopsOnItsKillSignal) {
  const std::string unit = ReadFileText(root_ / "usr/lib/systemd/system/vantrel-pc@.service");
  TempDir dir;
  // A returned port of 0 stops the test before any server starts.
  const int port = FreePortPair();
  ASSERT_NE(port, 0);
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();

  const fs::path etc = dir.path() / "etc";
  const fs::path state = dir.path() / "var-lib";
  const fs::path run = dir.path() / "run";
  // "/etc/" is rewritten along with the specifiers, so the ExecStart path
  // /etc/vantrel-pc/%i.vtlses becomes etc/vantrel-pc/studio.vtlses in the scratch folder. That is
  // the file the program writes below.
  auto place = [&](std::string text) {
    text = ReplaceAll(text, "/usr/bin/vantrel-pc", (root_ / "usr/bin/vantrel-pc").string());
    text = ReplaceAll(text, "/etc/", etc.string() + "/");
    text = ReplaceAll(text, "%S", state.string());
    text = ReplaceAll(text, "%t", run.string());
    return ReplaceAll(text, "%i", "studio");
  };
  fs::create_directories(etc / "vantrel-pc");
  // StateDirectory may name several space-separated folders, and each one is created under the
  // scratch state folder.
  std::istringstream stateDirs(place(UnitValue(unit, "StateDirectory")));
  for (std::string each; stateDirs >> each;) fs::create_directories(state / each);
  // With %S moved, a value such as %S/NAME resolves to var-lib/NAME. The assertion requires it to
  // be one of the folders just created.
  const fs::path workingDir = place(UnitValue(unit, "WorkingDirectory"));
  ASSERT_TRUE(fs::is_directory(workingDir)) << workingDir << " is not one of the unit's state folders";
  fs::create_directories(run / place(UnitValue(unit, "RuntimeDirectory")));
  ::chmod((run / place(UnitValue(unit, "RuntimeDirectory"))).c_str(), 0700);

  int code = -1;
  // The program writes the settings file itself through --save-settings. Stream Method 5 is
  // "HTTP/ICY - Icecast2" in the method list the manual test checks, and the Title is what the
  // server status is polled for below.
  const std::string saved =
      RunTool({(root_ / "usr/bin/vantrel-pc").string(), "--save-settings", (etc / "vantrel-pc/studio.vtlses").string(),
               "--set", "Stream Method=5", "--set", "URL=http://127.0.0.1", "--set", "Port=" + std::to_string(port),
               "--set", "Pass=hack&me", "--set", "Filename=studio.aac", "--set", "Title=From The Service"},
              dir.path(), &code, std::chrono::seconds(30), IsolatedEnv(dir.path() / "home"));
  ASSERT_EQ(code, 0) << saved;

  std::vector<std::string> command;
  // Split on white space with no quote handling, so at least four words are required: the program,
  // --headless, --file and the path.
  std::istringstream words(place(UnitValue(unit, "ExecStart")));
  for (std::string word; words >> word;) command.push_back(word);
  ASSERT_GE(command.size(), 4u);
  // The display variables get empty values in place of the caller's, so the service runs without a
  // display, as it would under systemd.
  std::map<std::string, std::string> env = {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}};
  // Each Environment word must be KEY=VALUE, and a later duplicate key replaces an earlier one.
  std::istringstream assignments(place(UnitValue(unit, "Environment")));
  for (std::string pair; assignments >> pair;) {
    const auto eq = pair.find('=');
    ASSERT_NE(eq, std::string::npos) << pair;
    env[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  ASSERT_TRUE(env.count("XDG_RUNTIME_DIR"));
  // Type=notify with the unit's watchdog period, as the manager starts it.
  ASSERT_EQ(UnitValue(unit, "Type"), "notify");
  // std::stoi throws if WatchdogSec is missing. The unit's period only has to be positive, because
  // the run uses the short period set below.
  const int watchdogSec = std::stoi(UnitValue(unit, "WatchdogSec"));
  NotifyListener manager(dir.path() / "notify");
  ASSERT_TRUE(manager.Bound());
  env["NOTIFY_SOCKET"] = (dir.path() / "notify").string();
  ASSERT_GT(watchdogSec, 0);
  // A short period here, so the first ping comes within seconds.
  env["WATCHDOG_USEC"] = "4000000";

  Process service;
  service.SetWorkingDirectory(workingDir);
  ASSERT_TRUE(service.Start(command, dir.path() / "journal.txt", env));
  // Polls the server status for up to 20 s until the title from the settings file appears.
  EXPECT_TRUE(WaitFor(std::chrono::seconds(20),
                      [&] { return ice.StatusJson().find("\"title\":\"From The Service\"") != std::string::npos; }))
      << service.Output() << ice.StatusJson();
  EXPECT_TRUE(manager.First("READY=1").has_value());
  EXPECT_TRUE(manager.First("STATUS=Connected").has_value());
  // The first ping goes out half a period after the start.
  EXPECT_TRUE(WaitFor(std::chrono::seconds(4), [&] { return !manager.Times("WATCHDOG=1").empty(); }));
  EXPECT_NE(ice.StatusJson().find("/studio.aac"), std::string::npos);
  // Stops with SIGTERM only when the unit names it, and waits as long as the unit's TimeoutStopSec
  // allows. std::stoi throws if that key is missing.
  const int signal = UnitValue(unit, "KillSignal") == "SIGTERM" ? SIGTERM : SIGKILL;
  EXPECT_EQ(service.Stop(signal, std::chrono::seconds(std::stoi(UnitValue(unit, "TimeoutStopSec")))), 0)
      << service.Output();
  // The service must announce STOPPING=1 within 2 s of the stop.
  EXPECT_TRUE(WaitFor(std::chrono::seconds(2), [&] { return manager.First("STOPPING=1").has_value(); }));
  // The instance kept to the folders systemd gives it.
  EXPECT_TRUE(fs::is_directory(fs::path(env["XDG_RUNTIME_DIR"]) / "vantrel-pc")) << service.Output();
}

TEST_F(PackageTest, ManualPageRendersAndDocumentsEveryOptionSettingMethodAndExitCode) {
  // A missing man command is a failure, not a skip.
  ASSERT_TRUE(HaveTool("man")) << "man missing (scripts/bootstrap installs man-db)";
  int code = -1;
  const std::string rendered = RunTool(
      {"man", "--warnings", "-l", (root_ / "usr/share/man/man1/vantrel-pc.1.gz").string()}, scratch_.path(), &code,
      std::chrono::seconds(60), {{"MANWIDTH", "100"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LANG", "C.UTF-8"}});
  ASSERT_EQ(code, 0) << rendered;
  EXPECT_EQ(rendered.find("warning"), std::string::npos) << rendered;  // groff's complaints
  // Squeezed text lets phrases wrapped across lines still be found. Section headings are checked
  // on the raw text because they need their surrounding line ends.
  const std::string page = Squeeze(rendered);

  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "STREAM METHODS", "SETTINGS", "ENVIRONMENT",
                              "FILES", "EXIT STATUS"})
    EXPECT_NE(rendered.find(std::string("\n") + section + "\n"), std::string::npos) << section;

  // Every option the usage text names.
  std::set<std::string> options;
  const std::string usage = UsageText();
  // An option counts when it follows the start of the text, white space, '[', '(' or '|'. Group 2
  // then takes, for example, "--set" from "[--set KEY=VALUE]", while a hyphen inside a word such
  // as "read-only" does not match.
  const std::regex option("(^|[\\s\\[(|])(--?[A-Za-z][A-Za-z-]*)");
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it)
    options.insert((*it)[2]);
  EXPECT_GE(options.size(), 12u);
  for (const auto& name : options) EXPECT_NE(page.find(name), std::string::npos) << "option " << name;
  EXPECT_NE(page.find("--version"), std::string::npos);

  // Every setting of the store, under its own name.
  for (const auto& entry : SettingsCatalog()) EXPECT_NE(page.find(entry.name), std::string::npos) << entry.name;

  // The stream methods by number and name.
  const char* methods[] = {"RTSP/RTP - Unicast (Remote)", "RTSP/RTP - Unicast (Local)",  "RTSP/RTP - Multicast",
                           "HTTP/ICY - SHOUTcast (aac)",  "HTTP/ICY - SHOUTcast (aacp)", "HTTP/ICY - Icecast2",
                           "HTTP/UVOX - Ultravox 3"};
  // After squeezing, each method must appear as its index, a space and its quoted name, for
  // example 5 "HTTP/ICY - Icecast2".
  for (int m = 0; m < 7; ++m)
    EXPECT_NE(page.find(std::to_string(m) + " \"" + methods[m] + "\""), std::string::npos) << methods[m];

  for (const char* text :
       {"VANTREL_PASS_PHRASE", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "$XDG_CONFIG_HOME/Halvern/vantrel-pc.conf",
        "/etc/vantrel-pc/NAME.vtlses", "/usr/lib/systemd/system/vantrel-pc@.service"})
    EXPECT_NE(page.find(text), std::string::npos) << text;
  const auto exit = rendered.find("\nEXIT STATUS\n");
  ASSERT_NE(exit, std::string::npos);
  // If there is no EXAMPLES heading, the length becomes npos - exit and substr clamps it, so the
  // section runs to the end of the page.
  const std::string exitSection = rendered.substr(exit, rendered.find("\nEXAMPLES\n") - exit);
  // Each status must start an indented line and be followed by spaces and a letter or a dash.
  for (const char* status : {"0", "1", "2", "3"})
    EXPECT_TRUE(std::regex_search(exitSection, std::regex(std::string("\n +") + status + " +[A-Za-z-]")))
        << status << exitSection;
}

// `cmake --install --prefix` elsewhere than the package's /usr: the units
// and the page name that prefix.
TEST(InstallTree, UnitsNameTheInstalledProgramAndSettingsFolder) {
  // This test needs no fixture and no package, only a built tree. cmake is not looked up first, so
  // if it cannot start, RunTool gives -1 and the assertion fails.
  TempDir dir;
  int code = -1;
  const std::string log = RunTool(
      {"cmake", "--install", BuildDir().string(), "--prefix", (dir.path() / "opt").string()}, dir.path(), &code);
  ASSERT_EQ(code, 0) << log;
  const fs::path prefix = dir.path() / "opt";
  EXPECT_TRUE(fs::exists(prefix / "bin/vantrel-pc"));
  EXPECT_TRUE(fs::exists(prefix / "share/applications/vantrel-pc.desktop"));
  EXPECT_TRUE(fs::is_directory(prefix / "etc/vantrel-pc"));
  const std::string unit = ReadFileText(prefix / "lib/systemd/system/vantrel-pc@.service");
  // The expected ExecStart line is built from the prefix, so the installed unit must name
  // prefix/bin and prefix/etc instead of /usr/bin and /etc.
  EXPECT_NE(unit.find("\nExecStart=" + (prefix / "bin/vantrel-pc").string() + " --headless --file " +
                      (prefix / "etc/vantrel-pc").string() + "/%i.vtlses\n"),
            std::string::npos)
      << unit;
}

}  // namespace
}  // namespace vantrel::testing
