#include "app/queued_link.hpp"

// Compiled here so that its meta-object code is generated once.
