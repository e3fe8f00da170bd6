#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <optional>

#include "core/unique_fd.hpp"

namespace vantrel {

// SIGINT and SIGTERM as an event of the main thread's event loop, for the
// window and the headless front end alike. The handler only writes a byte to
// a socket pair; `received` is emitted on the thread that created the
// object. While it exists it owns both signals; its destructor restores the
// default handling. One at a time per process.
class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;
  // False when the socket pair could not be made (the signals then keep
  // their default handling).
  bool Active() const { return notifier_.has_value(); }

 signals:
  void received();

 private:
  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  std::optional<QSocketNotifier> notifier_;
};

}  // namespace vantrel
