/*
 * Connects the queued link to its controller and starts delivery of its queued calls.
 */
#include "app/queued_link.hpp"

namespace vantrel {

QueuedMainWindowLink::QueuedMainWindowLink(QObject* parent) : QObject(parent) {}

void QueuedMainWindowLink::SetController(EncoderController* controller) {
  controller_ = controller;
  calls_.Watch();
}

}  // namespace vantrel
