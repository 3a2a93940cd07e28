#ifndef YWTHREAD_H
#define YWTHREAD_H
/* Threads for C callers: a thread handle is opaque; there is no join. */

#ifdef __cplusplus
extern "C" {
#endif

/* Starts a joinable thread running fn(arg); NULL when it cannot be started. */
void* ywthread_create(void* (*fn)(void*), void* arg);
/* Frees the handle; a thread still running is detached, not joined. NULL is ignored. */
void ywthread_destroy(void* handle);
/* 0, or -1 when the thread cannot be detached; NULL gives 0. */
int ywthread_detach(void* handle);
/* Adds fork handlers to the process-wide fork gate; any of them may be NULL. */
void ywthread_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void));
/* Process id recorded for the main thread (the child's own id after a fork). */
int ywthread_get_main_thread_pid(void);

#ifdef __cplusplus
}
#endif

#endif
