// The host worker pool behind the execution layer: threads started once, sleeping between jobs,
// that run the blocks of one job at a time together with the calling thread. It exists in both
// build modes: the CPU mode runs device work on it, and host-side parallel work (host fills, host
// meshing) runs on it in either mode.
#pragma once

namespace zazavid {
namespace exec {

// Host threads that share a job, the calling thread included (at least 1).
int pool_threads();
// Sets that number; 0 or less selects the threads this process may run on (its CPU affinity).
// 1 runs every job on the caller. Waits for a running job to finish first. Workers started for
// a larger size are kept, asleep, so a later change of size starts no thread it already has.
void set_pool_threads(int n);
// The number of CPUs this process may run on (sched_getaffinity), at least 1.
int usable_cpus();

// One block of a job: task(ctx, b) for block index b.
using block_task = void (*)(const void* ctx, unsigned long long b);

// Runs task(ctx, b) for every b < nblocks, blocks claimed in any order by the pool's threads and
// the caller, and returns when all have run. A job started from inside a task runs on the thread
// that started it. Never throws: when a task throws, the remaining blocks are skipped and the
// result is false. When the system refuses to start worker threads, the threads that did start
// and the caller run the job.
bool run_blocks(unsigned long long nblocks, block_task task, const void* ctx);

// run_blocks with a callable: fn(b) for every block b < nblocks, on the same terms.
template <typename Fn>
bool run_blocks_of(unsigned long long nblocks, const Fn& fn) {
  return run_blocks(
      nblocks, [](const void* ctx, unsigned long long b) { (*static_cast<const Fn*>(ctx))(b); },
      &fn);
}

// True on a thread that is running a task of run_blocks.
bool inside_task();

// While an object of this type lives on a thread, every job that thread starts runs on that
// thread alone, blocks in order, as a job started from inside a task does. For host work that
// runs beside the pool's jobs rather than in turn with them: a file written on a thread of its
// own while the pool checks and draws the mesh it holds.
class on_caller_only {
 public:
  on_caller_only();
  ~on_caller_only();
  on_caller_only(const on_caller_only&) = delete;
  on_caller_only& operator=(const on_caller_only&) = delete;
};

}  // namespace exec
}  // namespace zazavid
