// Lock annotations for Clang's -Wthread-safety analysis (the thread-safety
// build preset runs it over the libraries). They expand to nothing under
// other compilers. The process-wide lock order is in docs/locking.md.
//
//   TOLB_CAPABILITY("mutex")    a lock type
//   TOLB_SCOPED_CAPABILITY      a type whose objects hold a lock while alive
//   TOLB_GUARDED_BY(lock)       a field read or written only with `lock` held
//   TOLB_PT_GUARDED_BY(lock)    what a pointer field points to, likewise
//   TOLB_REQUIRES(lock)         the caller holds `lock` (exclusively)
//   TOLB_REQUIRES_SHARED(lock)  the caller holds `lock` in any mode
//   TOLB_EXCLUDES(lock)         the caller must not hold `lock`
//   TOLB_ACQUIRE / _RELEASE     the function takes / gives back a lock
//   TOLB_NO_THREAD_SAFETY_ANALYSIS  the analysis cannot follow this body
//                                   (say why at each use)
#pragma once

#if defined(__clang__)
#define TOLB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TOLB_THREAD_ANNOTATION(x)
#endif

#define TOLB_CAPABILITY(name) TOLB_THREAD_ANNOTATION(capability(name))
#define TOLB_SCOPED_CAPABILITY TOLB_THREAD_ANNOTATION(scoped_lockable)
#define TOLB_GUARDED_BY(lock) TOLB_THREAD_ANNOTATION(guarded_by(lock))
#define TOLB_PT_GUARDED_BY(lock) TOLB_THREAD_ANNOTATION(pt_guarded_by(lock))
#define TOLB_REQUIRES(...) \
  TOLB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TOLB_REQUIRES_SHARED(...) \
  TOLB_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define TOLB_ACQUIRE(...) \
  TOLB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TOLB_ACQUIRE_SHARED(...) \
  TOLB_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TOLB_RELEASE(...) \
  TOLB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TOLB_RELEASE_SHARED(...) \
  TOLB_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TOLB_TRY_ACQUIRE(...) \
  TOLB_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TOLB_EXCLUDES(...) TOLB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TOLB_RETURN_CAPABILITY(lock) TOLB_THREAD_ANNOTATION(lock_returned(lock))
#define TOLB_NO_THREAD_SAFETY_ANALYSIS \
  TOLB_THREAD_ANNOTATION(no_thread_safety_analysis)
