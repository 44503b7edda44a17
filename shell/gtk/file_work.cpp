#include "file_work.h"

#include <glib.h>

#include <deque>
#include <map>
#include <utility>

#include "gobject_ptr.h"

namespace zorvane::gtk {

namespace {

// Enough for a few files at once without letting the page start a thread
// per call.
constexpr int kWorkerThreads = 4;

}  // namespace

struct FileWorkQueue::State {
  struct Job {
    std::string path;
    Work work;
    Done done;
    std::weak_ptr<State> owner;
    Result<std::string> result = failure("bridge request failed");
  };

  // Paths with work running; each holds the jobs waiting behind it.
  std::map<std::string, std::deque<std::unique_ptr<Job>>> busy;

  void start(std::unique_ptr<Job> job) {
    GError* error = nullptr;
    gpointer handed = handOver(std::move(job));
    if (!g_thread_pool_push(pool(), handed, &error)) {
      g_clear_error(&error);
      std::unique_ptr<Job> back = takeBack<Job>(handed);
      back->result = failure("bridge request failed: no worker thread");
      finish(std::move(back));
    }
  }

  void finish(std::unique_ptr<Job> job) {
    const std::string path = job->path;
    Done done = std::move(job->done);
    Result<std::string> result = std::move(job->result);
    job.reset();
    auto waiting = busy.find(path);
    if (waiting != busy.end()) {
      if (waiting->second.empty()) {
        busy.erase(waiting);
      } else {
        std::unique_ptr<Job> next = std::move(waiting->second.front());
        waiting->second.pop_front();
        start(std::move(next));
      }
    }
    if (done) done(std::move(result));
  }

  // On a worker thread.
  static void work(gpointer data, gpointer) {
    std::unique_ptr<Job> job = takeBack<Job>(data);
    try {
      job->result = job->work();
    } catch (...) {
      job->result = failure("bridge request failed");
    }
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, backOnMainLoop,
                               handOver(std::move(job)), nullptr);
  }

  static gboolean backOnMainLoop(gpointer data) {
    std::unique_ptr<Job> job = takeBack<Job>(data);
    if (auto owner = job->owner.lock()) owner->finish(std::move(job));
    return G_SOURCE_REMOVE;
  }

  // One pool for the process, never freed: a worker may still be reading
  // when the window goes, and the process's end stops it.
  static GThreadPool* pool() {
    static GThreadPool* const shared =
        g_thread_pool_new(work, nullptr, kWorkerThreads, FALSE, nullptr);
    return shared;
  }
};

FileWorkQueue::FileWorkQueue() : state_(std::make_shared<State>()) {}

FileWorkQueue::~FileWorkQueue() = default;

void FileWorkQueue::run(const std::string& path, Work work, Done done) {
  auto job = std::make_unique<State::Job>();
  job->path = path;
  job->work = std::move(work);
  job->done = std::move(done);
  job->owner = state_;
  auto running = state_->busy.find(path);
  if (running != state_->busy.end()) {
    running->second.push_back(std::move(job));
    return;
  }
  state_->busy.emplace(path, std::deque<std::unique_ptr<State::Job>>{});
  state_->start(std::move(job));
}

}  // namespace zorvane::gtk
