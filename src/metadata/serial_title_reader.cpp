#include "metadata/serial_title_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/log.hpp"
#include "core/wait_any.hpp"
#include "metadata/title_source_link.hpp"

namespace vantrel {

namespace {

constexpr speed_t kBaudTable[] = {B2400, B4800, B9600};

}  // namespace

std::optional<std::string> SerialRecordCollector::Feed(char byte) {
  if (byte == '\0') return std::nullopt;
  if (byte == recordEnd_) {
    std::string record(buffer_.data(), position_);
    position_ = 0;
    return record;
  }
  buffer_[position_++] = byte;
  if (position_ == kBufferBytes) position_ = 0;
  return std::nullopt;
}

std::string SerialTitleReader::DevicePath(int portNumber) {
  const char* overridden = std::getenv("VANTREL_SERIAL_DEVICE");
  if (overridden != nullptr && *overridden != '\0') return overridden;
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

int SerialTitleReader::Open(int portNumber, char recordEnd, int baudIndex) {
  Stop();
  lastError_ = 0;
  const std::string device = DevicePath(portNumber);
  UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    lastError_ = err == ENOENT ? kPortNotFound : (err == EACCES || err == EPERM) ? kAccessDenied : kOtherFailure;
    LogWarn("serial", "cannot open " + device + ": " + ErrnoText(err));
    return 0;
  }
  // The port is ours alone while we read it.
  ::ioctl(fd.get(), TIOCEXCL);
  termios tio{};
  if (::tcgetattr(fd.get(), &tio) != 0) {
    lastError_ = kOtherFailure;
    LogWarn("serial", "cannot read the settings of " + device + ": " + ErrnoText(errno));
    return 0;
  }
  // Raw bytes as a serial port delivers them: no line editing, no echo, no
  // CR/LF translation (the record ends are data here).
  cfmakeraw(&tio);
  const speed_t speed = kBaudTable[(baudIndex >= 0 && baudIndex <= 2) ? baudIndex : 2];
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(fd.get(), TCSANOW, &tio) != 0) {
    lastError_ = kOtherFailure;
    LogWarn("serial", "cannot configure " + device + ": " + ErrnoText(errno));
    return 0;
  }
  LogInfo("serial", "reading titles from " + device + " at 9600 8N1");
  port_ = std::move(fd);
  thread_.Start([this, recordEnd] { ReadLoop(recordEnd); });
  return 1;
}

void SerialTitleReader::Stop() {
  thread_.Stop();
  // The next open (after a retry) must not find the line still held.
  if (port_) ::ioctl(port_.get(), TIOCNXCL);
  port_.reset();
}

void SerialTitleReader::ReadLoop(char recordEnd) {
  SerialRecordCollector collector(recordEnd);
  Event& stop = thread_.StopEvent();
  char bytes[256];
  for (;;) {
    const int ready = WaitAny({WaitItem::ForEvent(stop), WaitItem::ForSocket(port_.get(), POLLIN)}, -1);
    if (ready == 0) return;
    const ssize_t n = ::read(port_.get(), bytes, sizeof bytes);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (auto record = collector.Feed(bytes[i])) link_.PostSerialRecord(*record);
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // A hung-up or failing line reads as zero bytes, which are ignored; wait a
    // little so a dead line does not spin.
    if (stop.Wait(100)) return;
  }
}

}  // namespace vantrel
