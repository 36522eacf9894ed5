/*
 * Tasks posted from any thread run in posting order on the GLib default main loop. Each poster
 * owns one inbox, and a single idle source drains it in turns of about 20 ms.
 */
#include "shell/gtk/main_loop_inbox.h"

#include <glib.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

namespace quillmoor::shell {

namespace {

// Each turn runs tasks for at most this long, then lets the loop serve what else waits.
constexpr auto kTurn = std::chrono::milliseconds(20);

struct Inbox {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;  // an idle source will run them

  void post(std::function<void()> task, const std::shared_ptr<Inbox>& self) {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
    if (scheduled) return;
    // Only the post that finds no pending source adds one; its heap copy of the shared pointer
    // keeps the inbox alive until the source is removed.
    scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &Inbox::turn, new std::shared_ptr<Inbox>(self),
                    [](gpointer held) { delete static_cast<std::shared_ptr<Inbox>*>(held); });
  }

  // Tasks run outside the lock, so a task may post again. At least one task runs per turn.
  static gboolean turn(gpointer held) {
    Inbox& inbox = **static_cast<std::shared_ptr<Inbox>*>(held);
    const auto until = std::chrono::steady_clock::now() + kTurn;
    do {
      std::function<void()> task;
      {
        std::lock_guard lock(inbox.mutex);
        if (inbox.tasks.empty()) {
          inbox.scheduled = false;
          return G_SOURCE_REMOVE;
        }
        task = std::move(inbox.tasks.front());
        inbox.tasks.pop_front();
      }
      task();
    } while (std::chrono::steady_clock::now() < until);
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace

PostToOwner main_loop_poster() {
  auto inbox = std::make_shared<Inbox>();
  return [inbox](std::function<void()> task) { inbox->post(std::move(task), inbox); };
}

}  // namespace quillmoor::shell
