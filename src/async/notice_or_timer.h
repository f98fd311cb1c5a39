#pragma once
// Waiting for a notifier's permit or a timer, whichever comes first: the
// wake-up of a task that acts on notices and also looks around regularly.
// When both complete, the permit has been taken and counts: a notice must
// not be lost to the timer.

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "async/notifier.h"

namespace quelto::async {

enum class Woken { Notice, Timer, Cancelled };

// Cancelled when neither completed: the waiting task itself was cancelled.
asio::awaitable<Woken> notice_or_timer(Notifier& notifier, asio::steady_timer& timer);

}  // namespace quelto::async
