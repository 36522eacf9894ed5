#include "shell/command_worker.h"

#include <memory>
#include <string>
#include <utility>

#include "json/text.h"

namespace quillmoor::shell {

namespace {

// The call's own answer, touched only on the owner's thread: made there, and ended there by the
// last task that holds it.
struct OwnerSide {
  std::unique_ptr<app::CallResolver> resolver;
  app::EarlyRows* rows = nullptr;  // the answer's, while it is unanswered
};

// The answer as the worker sees it: each use becomes a task on the owner's thread.
class WorkerResolver final : public app::CallResolver, private app::EarlyRows {
 public:
  WorkerResolver(std::unique_ptr<app::CallResolver> resolver, const PostToOwner& post, const std::atomic<bool>& ended)
      : owner_(std::make_shared<OwnerSide>()), post_(post), ended_(ended) {
    cancel_ = resolver->cancel_flag();
    owner_->rows = resolver->early_rows();
    owner_->resolver = std::move(resolver);
  }
  // The answer ends on the owner's thread, answered or not (an unanswered one says so there).
  ~WorkerResolver() override {
    post_([owner = std::move(owner_)] {});
  }
  WorkerResolver(const WorkerResolver&) = delete;
  WorkerResolver& operator=(const WorkerResolver&) = delete;

  void resolve(std::string json_text) override {
    post_([owner = owner_, text = std::make_shared<std::string>(std::move(json_text))] {
      owner->rows = nullptr;
      if (owner->resolver) std::exchange(owner->resolver, nullptr)->resolve(std::move(*text));
    });
  }
  void reject(std::string json_value) override {
    post_([owner = owner_, text = std::make_shared<std::string>(std::move(json_value))] {
      owner->rows = nullptr;
      if (owner->resolver) std::exchange(owner->resolver, nullptr)->reject(std::move(*text));
    });
  }
  app::EarlyRows* early_rows() override { return owner_->rows == nullptr ? nullptr : this; }
  std::shared_ptr<const std::atomic<bool>> cancel_flag() override { return cancel_; }

  // Whether the call should stop: its answer is no longer wanted, or the worker ends.
  bool stopping() const {
    return ended_.load(std::memory_order_relaxed) || (cancel_ && cancel_->load(std::memory_order_relaxed));
  }

 private:
  // The piece is copied: the open goes on writing the text it lies in.
  void rows(std::string_view rows_text) override {
    post_([owner = owner_, piece = std::make_shared<std::string>(rows_text)] {
      if (owner->rows != nullptr) owner->rows->rows(*piece);
    });
  }
  bool cancelled() const override { return stopping(); }

  std::shared_ptr<OwnerSide> owner_;
  const PostToOwner& post_;
  const std::atomic<bool>& ended_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
};

// The handler's hold on an answer the worker may still give itself.
class Forwarding final : public app::CallResolver {
 public:
  explicit Forwarding(std::shared_ptr<std::unique_ptr<app::CallResolver>> shared) : shared_(std::move(shared)) {}
  void resolve(std::string json_text) override {
    if (*shared_) std::exchange(*shared_, nullptr)->resolve(std::move(json_text));
  }
  void reject(std::string json_value) override {
    if (*shared_) std::exchange(*shared_, nullptr)->reject(std::move(json_value));
  }
  app::EarlyRows* early_rows() override { return *shared_ ? (*shared_)->early_rows() : nullptr; }
  std::shared_ptr<const std::atomic<bool>> cancel_flag() override {
    return *shared_ ? (*shared_)->cancel_flag() : nullptr;
  }

 private:
  std::shared_ptr<std::unique_ptr<app::CallResolver>> shared_;
};

}  // namespace

OffLoopHandler::~OffLoopHandler() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  ended_.store(true);
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  calls_.clear();  // their answers say they were dropped
}

bool OffLoopHandler::handle(app::CommandCall call) {
  call.resolver = std::make_unique<WorkerResolver>(std::move(call.resolver), post_, ended_);
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
  wake_.notify_one();
  return true;
}

void OffLoopHandler::work() {
  for (;;) {
    app::CommandCall call;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !calls_.empty(); });
      if (ending_) return;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    auto& resolver = static_cast<WorkerResolver&>(*call.resolver);
    if (resolver.stopping()) continue;  // nobody wants it: not started, its answer dropped
    // The answer is shared with the handler so that a name it declines is still answered.
    auto shared = std::make_shared<std::unique_ptr<app::CallResolver>>(std::move(call.resolver));
    const std::string name = call.command;
    call.resolver = std::make_unique<Forwarding>(shared);
    if (!inner_.handle(std::move(call)) && *shared) {
      std::exchange(*shared, nullptr)->reject(json::json_string_text(app::command_not_found_message(name)));
    }
  }
}

}  // namespace quillmoor::shell
