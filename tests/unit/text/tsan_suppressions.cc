// Thread sanitizer: glibc's iconv loads its gconv modules with the dynamic
// loader (dlopen inside iconv_open) and unloads them when the last descriptor
// closes, here when a thread's cached converters close at thread exit. The
// loader serialises both under its own lock, which the sanitizer cannot see,
// so it reports the loader's allocations against its frees. Only frames of
// the loader's unloading are suppressed; every race in our code still shows.

#if defined(__SANITIZE_THREAD__)
#define ORVELNET_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVELNET_TSAN 1
#endif
#endif

#ifdef ORVELNET_TSAN
extern "C" const char* __tsan_default_suppressions() { return "race:_dl_close_worker\n"; }
#endif
