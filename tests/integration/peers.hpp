#pragma once

// Real peers for the end-to-end tests: a private icecast2 on loopback, the
// program itself run headless, ffmpeg/ffprobe as listener and decoder.
// Every wait here is bounded; every process started is stopped.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vantrel::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string ReadFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFileText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Waits up to `limit` for `ready` to turn true; returns its last answer.
inline bool WaitFor(std::chrono::milliseconds limit, const std::function<bool()>& ready) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-it-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

inline bool PortIsFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A port N where N and N + 1 are both free on loopback.
inline int FreePortPair() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    const int port = ntohs(addr.sin_port);
    if (port < 65000 && PortIsFree(port) && PortIsFree(port + 1)) return port;
  }
  return 0;
}

inline bool CanConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A GET on loopback with a bounded wait; the body, or empty on failure.
inline std::string HttpGet(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto body = reply.find("\r\n\r\n");
  return body == std::string::npos ? "" : reply.substr(body + 4);
}

// A child process with its stdout and stderr in a file and, on request, a
// pipe to its stdin.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { Kill(); }

  bool Start(const std::vector<std::string>& args, const fs::path& output,
             const std::map<std::string, std::string>& env = {}, bool withStdin = false) {
    output_ = output;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int stdinPipe[2] = {-1, -1};
    if (withStdin) {
      if (::pipe2(stdinPipe, O_CLOEXEC) != 0) return false;
      posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!workingDirectory_.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory_.c_str());

    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = args;
    std::vector<char*> argv;
    for (auto& s : argCopy) argv.push_back(s.data());
    argv.push_back(nullptr);

    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (withStdin) {
      ::close(stdinPipe[0]);
      stdin_ = stdinPipe[1];
    }
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // Where the next Start() runs the child (its parent's folder when empty).
  void SetWorkingDirectory(const fs::path& dir) { workingDirectory_ = dir; }

  bool WriteLine(const std::string& line) {
    if (stdin_ < 0) return false;
    const std::string text = line + "\n";
    return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  std::string Output() const { return ReadFileText(output_); }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      Reap(status);
      return false;
    }
    return true;
  }
  int Pid() const { return pid_; }

  // Sends a signal and waits up to `limit` for the exit; the exit code, or
  // -1 when it did not end in time (then it is killed).
  int Stop(int signal, std::chrono::milliseconds limit) {
    if (pid_ <= 0) return exitCode_;
    ::kill(pid_, signal);
    return Wait(limit);
  }
  int Wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return exitCode_;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        Reap(status);
        return exitCode_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Kill();
    return -1;
  }
  void Kill() {
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  void Reap(int status) {
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int exitCode_ = -1;
  fs::path output_;
  fs::path workingDirectory_;
};

// A private icecast2: one listen socket on `port` and a legacy SHOUTcast
// source socket on `port + 1` whose mount is `shoutcastMount`.
class Icecast {
 public:
  Icecast(const fs::path& dir, int port, std::string sourcePassword = "hack&me", std::string shoutcastMount = "/stream")
      : dir_(dir),
        port_(port),
        statusPort_(port),
        password_(std::move(sourcePassword)),
        shoutcastMount_(std::move(shoutcastMount)) {}
  ~Icecast() { Stop(); }

  bool Start() {
    fs::create_directories(dir_ / "log");
    const std::string ssl = tlsPem_.empty() ? std::string() : std::string("<ssl>1</ssl>");
    const bool root = ::geteuid() == 0;
    if (root) {
      // icecast2 refuses to run as root and drops to nobody: its log folder
      // and the folders above must be reachable for that user.
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody != nullptr) [[maybe_unused]]
        int r = ::chown((dir_ / "log").c_str(), nobody->pw_uid, nobody->pw_gid);
    }
    std::string xml =
        "<icecast>\n<location>test</location><admin>test@localhost</admin>\n"
        "<limits><clients>20</clients><sources>4</sources><queue-size>524288</queue-size>"
        "<client-timeout>30</client-timeout><header-timeout>15</header-timeout>"
        "<source-timeout>10</source-timeout><burst-size>65535</burst-size></limits>\n"
        "<authentication><source-password>" +
        Escape(password_) +
        "</source-password><admin-user>admin</admin-user><admin-password>adminpw</admin-password>"
        "</authentication>\n<hostname>127.0.0.1</hostname>\n"
        "<listen-socket><port>" +
        std::to_string(port_) + "</port><bind-address>127.0.0.1</bind-address>" + ssl +
        "</listen-socket>\n"
        "<listen-socket><port>" +
        std::to_string(port_ + 1) + "</port><bind-address>127.0.0.1</bind-address>" + ssl +
        "<shoutcast-compat>1</shoutcast-compat>"
        "</listen-socket>\n" +
        (statusPort_ != port_ ? "<listen-socket><port>" + std::to_string(statusPort_) +
                                    "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
                              : std::string()) +
        // The mount of the legacy source port; admin.cgi title updates go to it as well.
        "<shoutcast-mount>" + shoutcastMount_ +
        "</shoutcast-mount>\n"
        "<fileserve>1</fileserve>\n<paths><basedir>/usr/share/icecast2</basedir>"
        "<logdir>" +
        (dir_ / "log").string() +
        "</logdir><webroot>/usr/share/icecast2/web</webroot>"
        "<adminroot>/usr/share/icecast2/admin</adminroot>" +
        (tlsPem_.empty() ? std::string() : "<ssl-certificate>" + tlsPem_.string() + "</ssl-certificate>") +
        "</paths>\n"
        "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
        "<loglevel>3</loglevel></logging>\n";
    if (root)
      xml +=
          "<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></"
          "security>\n";
    xml += extraConfig_;
    xml += "</icecast>\n";
    WriteFileText(dir_ / "icecast.xml", xml);
    if (!process_.Start({"icecast2", "-c", (dir_ / "icecast.xml").string()}, dir_ / "icecast.out")) return false;
    return WaitFor(std::chrono::seconds(10),
                   [this] { return CanConnect(port_) && CanConnect(port_ + 1) && CanConnect(statusPort_); });
  }
  // Both listen sockets speak TLS with the certificate and key in `pem`
  // (one file); the status page stays readable in the clear on statusPort.
  void UseTls(const fs::path& pem, int statusPort) {
    tlsPem_ = pem;
    statusPort_ = statusPort;
  }
  void Stop() { process_.Stop(SIGTERM, std::chrono::seconds(5)); }
  // More configuration (a <relay> block, a <mount>), added before Start.
  void AddConfig(const std::string& xml) { extraConfig_ += xml + "\n"; }
  // Also listen on [::1] at the same port.
  void ListenOnIpv6() {
    AddConfig("<listen-socket><port>" + std::to_string(port_) +
              "</port><bind-address>::1</bind-address></listen-socket>");
  }
  int port() const { return port_; }
  std::string StatusJson() const { return HttpGet(statusPort_, "/status-json.xsl"); }
  int statusPort() const { return statusPort_; }
  std::string AccessLog() const { return ReadFileText(dir_ / "log" / "access.log"); }
  std::string ErrorLog() const { return ReadFileText(dir_ / "log" / "error.log"); }

 private:
  static std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '&')
        out += "&amp;";
      else if (c == '<')
        out += "&lt;";
      else
        out += c;
    }
    return out;
  }
  fs::path dir_;
  int port_;
  int statusPort_;
  fs::path tlsPem_;
  std::string password_;
  std::string shoutcastMount_;
  std::string extraConfig_;
  Process process_;
};

// Runs a command to its end (bounded) and returns its combined output.
inline std::string RunCommand(const std::vector<std::string>& args, const fs::path& outFile, std::chrono::seconds limit,
                              int* exitCode = nullptr) {
  Process p;
  if (!p.Start(args, outFile)) return "";
  const int rc = p.Wait(limit);
  if (exitCode) *exitCode = rc;
  return p.Output();
}

struct StreamInfo {
  std::string codecName;  // "aac"
  std::string profile;    // "LC", "HE-AAC", "HE-AACv2"
  int sampleRate = 0;
  int channels = 0;
};

// The first audio stream of a file as ffprobe sees it.
inline StreamInfo Probe(const fs::path& file, const fs::path& scratch) {
  const std::string out =
      RunCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                  "stream=codec_name,profile,sample_rate,channels", "-of", "default=noprint_wrappers=1", file.string()},
                 scratch, std::chrono::seconds(30));
  StreamInfo info;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") info.codecName = value;
    if (key == "profile") info.profile = value;
    if (key == "sample_rate") info.sampleRate = std::atoi(value.c_str());
    if (key == "channels") info.channels = std::atoi(value.c_str());
  }
  return info;
}

struct ToneInfo {
  double frequencyHz = 0;
  double peakDbfs = -200;
  std::size_t samples = 0;
};

// Decodes the first channel to 16-bit PCM at `rate` and measures the tone:
// frequency from the zero crossings, level from the peak, skipping the first
// half second (encoder start-up).
inline ToneInfo MeasureTone(const fs::path& file, int rate, const fs::path& scratchDir) {
  const fs::path raw = scratchDir / "decoded.raw";
  RunCommand({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-af", "pan=mono|c0=c0", "-f", "s16le", "-acodec",
              "pcm_s16le", "-ar", std::to_string(rate), raw.string()},
             scratchDir / "decode.out", std::chrono::seconds(60));
  const std::string bytes = ReadFileText(raw);
  ToneInfo info;
  const std::size_t count = bytes.size() / 2;
  const std::size_t skip = static_cast<std::size_t>(rate / 2);
  if (count <= skip + static_cast<std::size_t>(rate / 4)) return info;
  std::vector<int16_t> pcm(count);
  std::memcpy(pcm.data(), bytes.data(), count * 2);
  int peak = 0;
  std::size_t crossings = 0;
  for (std::size_t i = skip + 1; i < count; ++i) {
    peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
  }
  info.samples = count - skip;
  info.frequencyHz = crossings / 2.0 / (static_cast<double>(count - skip - 1) / rate);
  info.peakDbfs = peak > 0 ? 20.0 * std::log10(peak / 32768.0) : -200;
  return info;
}

inline fs::path ProgramPath() {
  const char* dir = std::getenv("VANTREL_BUILD_DIR");
  return fs::path(dir != nullptr ? dir : ".") / "vantrel-pc";
}

// The headless program streaming the test tone to a private icecast2 on
// port (method 5, the server's default source password) as mount, followed
// by extra arguments.
inline std::vector<std::string> IcecastToneArgs(int port, const std::string& mount,
                                                const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {ProgramPath().string(),
                                   "--headless",
                                   "--input",
                                   "tone",
                                   "--set",
                                   "Stream Method=5",
                                   "--set",
                                   "URL=http://127.0.0.1",
                                   "--set",
                                   "Port=" + std::to_string(port),
                                   "--set",
                                   "Pass=hack&me",
                                   "--set",
                                   "Filename=" + mount};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Environment for a run of the program that touches nothing of the user's.
inline std::map<std::string, std::string> IsolatedEnv(const fs::path& home) {
  fs::create_directories(home / "config");
  fs::create_directories(home / "runtime");
  ::chmod((home / "runtime").c_str(), 0700);
  return {{"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_RUNTIME_DIR", (home / "runtime").string()},
          {"QT_QPA_PLATFORM", "offscreen"}};
}

// Lines of the program's output that contain `text`.
inline int CountLines(const std::string& output, const std::string& text) {
  int n = 0;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line))
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace vantrel::testing
