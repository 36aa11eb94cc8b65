#include "zazavid/util/veroz_workerpool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace zazavid {
namespace exec {

namespace {

struct job {
  block_task task;
  const void* ctx;
  unsigned long long nblocks;
  std::atomic<unsigned long long> next{0};
  std::atomic<bool> failed{false};
};

thread_local bool in_task = false;
thread_local int caller_only_depth = 0;  // live on_caller_only objects of this thread

void run_job(job& j) {
  const bool outer = in_task;
  in_task = true;
  for (;;) {
    const unsigned long long b = j.next.fetch_add(1, std::memory_order_relaxed);
    if (b >= j.nblocks) break;
    try {
      j.task(j.ctx, b);
    } catch (...) {
      j.failed.store(true, std::memory_order_relaxed);
      j.next.store(j.nblocks, std::memory_order_relaxed);
    }
  }
  in_task = outer;
}

// Workers wait for a new generation of work; a job wakes them, as many join as it has blocks
// beyond the caller's first (at most the pool's size less the caller), and it returns when
// every worker that joined has finished. Jobs from different host threads take turns.
class pool {
 public:
  static pool& instance() {
    static pool* p = make();  // never destroyed: workers live until exit
    return *p;
  }

  int threads() {
    std::lock_guard<std::mutex> lock(config_m_);
    return nthreads_;
  }

  // A job takes at most nthreads_ - 1 of the workers. Workers beyond that stay, asleep, for a
  // later larger size, so that changing the size (the mesher sets it per call and puts it back
  // after) starts no threads once enough have started; a larger size starts the ones it lacks at
  // its first job, and a start that was refused is tried again then.
  void set_threads(int n) {
    std::lock_guard<std::mutex> job_lock(job_m_);
    std::lock_guard<std::mutex> lock(config_m_);
    nthreads_ = n > 0 ? n : usable_cpus();
    if (static_cast<int>(workers_.size()) < nthreads_ - 1) start_tried_ = false;
  }

  void run(job& j) {
    std::lock_guard<std::mutex> job_lock(job_m_);
    ensure_started();
    {
      std::lock_guard<std::mutex> lock(m_);
      work_ = &j;
      const unsigned long long helpers = std::min<unsigned long long>(
          workers_.size(), static_cast<unsigned long long>(nthreads_ - 1));
      wanted_ = static_cast<int>(std::min<unsigned long long>(j.nblocks - 1, helpers));
      ++generation_;
    }
    if (wanted_ > 0) wake_.notify_all();
    run_job(j);
    std::unique_lock<std::mutex> lock(m_);
    work_ = nullptr;  // late wakers find nothing to join
    done_.wait(lock, [this] { return busy_ == 0; });
  }

 private:
  pool() : nthreads_(usable_cpus()) {}

  // A forked child has none of the workers: fork waits for the running job, and the child
  // forgets the workers (without joining them) and starts its own on its first job.
  static pool* make() {
    pool* p = new pool();
    pthread_atfork(&before_fork, &after_fork_parent, &after_fork_child);
    return p;
  }
  static void before_fork() {
    pool& p = instance();
    p.job_m_.lock();
    p.config_m_.lock();
    p.m_.lock();
  }
  static void after_fork_parent() {
    pool& p = instance();
    p.m_.unlock();
    p.config_m_.unlock();
    p.job_m_.unlock();
  }
  static void after_fork_child() {
    pool& p = instance();
    new std::vector<std::thread>(std::move(p.workers_));  // never joined or destroyed
    p.workers_.clear();
    p.start_tried_ = false;
    p.work_ = nullptr;
    p.wanted_ = p.busy_ = 0;
    // The condition variables still count the parent's waiting workers, which the child does
    // not have, and a wake-up would wait for them forever: the child makes them anew (the old
    // ones are left, not destroyed, as objects with waiters must be).
    new (&p.wake_) std::condition_variable();
    new (&p.done_) std::condition_variable();
    p.m_.unlock();
    p.config_m_.unlock();
    p.job_m_.unlock();
  }

  // Starts the workers a size lacks, once per size. A refused thread ends the attempt: the
  // workers that started serve every later job and the caller takes the rest of each job.
  void ensure_started() {
    std::lock_guard<std::mutex> lock(config_m_);
    if (start_tried_ || nthreads_ <= 1) return;
    start_tried_ = true;
    unsigned long long current = 0;
    {
      std::lock_guard<std::mutex> g(m_);
      current = generation_;
    }
    try {
      workers_.reserve(static_cast<size_t>(nthreads_ - 1));
      while (static_cast<int>(workers_.size()) < nthreads_ - 1) {
        const int index = static_cast<int>(workers_.size());
        workers_.emplace_back([this, current, index] { worker_loop(current, index); });
      }
    } catch (...) {
      // std::system_error from a refused thread, or bad_alloc from reserve.
    }
  }

  // seen: the generation before the worker started, so the job that starts it is not missed.
  // Worker `index` joins the jobs that want more than `index` workers, so the same workers (the
  // first ones started) serve every job of a size, with what they have in cache.
  void worker_loop(unsigned long long seen, int index) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (work_ == nullptr || index >= wanted_) continue;
      ++busy_;
      job* j = work_;
      lock.unlock();
      run_job(*j);
      lock.lock();
      if (--busy_ == 0) done_.notify_all();
    }
  }

  std::mutex job_m_;  // one job at a time
  std::mutex config_m_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;
  int nthreads_;
  bool start_tried_ = false;
  job* work_ = nullptr;
  int wanted_ = 0, busy_ = 0;
  unsigned long long generation_ = 0;
};

}  // namespace

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned hc = std::thread::hardware_concurrency();
  return hc > 0 ? static_cast<int>(hc) : 1;
}

int pool_threads() { return pool::instance().threads(); }

void set_pool_threads(int n) { pool::instance().set_threads(n); }

bool inside_task() { return in_task; }

on_caller_only::on_caller_only() { ++caller_only_depth; }
on_caller_only::~on_caller_only() { --caller_only_depth; }

bool run_blocks(unsigned long long nblocks, block_task task, const void* ctx) {
  if (nblocks == 0) return true;
  job j;
  j.task = task;
  j.ctx = ctx;
  j.nblocks = nblocks;
  // One block, a one-thread pool, a job started from inside a task or under on_caller_only:
  // run on the caller.
  if (nblocks == 1 || in_task || caller_only_depth > 0 || pool::instance().threads() <= 1) {
    run_job(j);
  } else {
    pool::instance().run(j);
  }
  return !j.failed.load();
}

}  // namespace exec
}  // namespace zazavid
