/* Lets the Python module, with GCC's C++ runtime linked in, load on glibc
 * releases older than the one it is built against (the wheel's manylinux tag
 * names the oldest).
 *
 * The static C++ runtime was compiled against the build machine's glibc, so
 * its calls bind to the newest versions of a few symbols: the thread calls
 * that glibc 2.34 moved from libpthread into libc (same functions, new
 * version; std::mutex::try_lock, which the streams' waits use, among them)
 * and the flag __libc_single_threaded of glibc 2.32. Defined here,
 * hidden, these names are what the runtime's objects link to; each thread
 * call forwards to the version every glibc since 2.2.5 has (in libpthread
 * before 2.34, which the module therefore lists as needed). The flag stays
 * 0, "maybe threaded", so the runtime always takes its atomic paths: what it
 * did before glibc offered the flag.
 *
 * Linked into the module only where it is built for the wheel. */

#if !defined(__x86_64__) || !defined(__linux__)
#error "the pinned symbol versions are those of glibc on x86-64 Linux"
#endif

#define PRIVATE __attribute__((visibility("hidden")))
/* Binds old_<name> to <name>@GLIBC_2.2.5, the first version of x86-64 glibc. */
#define FIRST_VERSION(name) __asm__(".symver old_" #name ", " #name "@GLIBC_2.2.5")

/* Declared without <pthread.h>, which would give these names glibc's
 * visibility; the types only travel through, so their shapes suffice. */
typedef unsigned long thread_id;
typedef int once_flag;
typedef unsigned int thread_key;
typedef struct thread_mutex thread_mutex;

FIRST_VERSION(pthread_create);
FIRST_VERSION(pthread_join);
FIRST_VERSION(pthread_once);
FIRST_VERSION(__pthread_key_create);
FIRST_VERSION(pthread_mutex_trylock);
int old_pthread_create(thread_id *, const void *, void *(*)(void *), void *);
int old_pthread_join(thread_id, void **);
int old_pthread_once(once_flag *, void (*)(void));
int old___pthread_key_create(thread_key *, void (*)(void *));
int old_pthread_mutex_trylock(thread_mutex *);

PRIVATE int pthread_create(thread_id *thread, const void *attributes, void *(*start)(void *), void *argument) {
    return old_pthread_create(thread, attributes, start, argument);
}

PRIVATE int pthread_join(thread_id thread, void **result) {
    return old_pthread_join(thread, result);
}

PRIVATE int pthread_once(once_flag *once, void (*init)(void)) {
    return old_pthread_once(once, init);
}

PRIVATE int __pthread_key_create(thread_key *key, void (*destructor)(void *)) {
    return old___pthread_key_create(key, destructor);
}

PRIVATE int pthread_mutex_trylock(thread_mutex *mutex) {
    return old_pthread_mutex_trylock(mutex);
}

PRIVATE char __libc_single_threaded = 0;
