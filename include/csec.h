#ifndef CSEC_H
#define CSEC_H
/* Recursive critical sections for C callers. No function lets an error out. */

#ifdef __cplusplus
extern "C" {
#endif

/* A new critical section, or NULL when it cannot be created. */
void* csec_create(void);
/* Blocks until the calling thread holds the section; NULL is ignored. */
void csec_enter(void* section);
/* Gives back one entry; NULL is ignored. */
void csec_leave(void* section);
/* Frees the section; NULL is ignored. */
void csec_destroy(void* section);

#ifdef __cplusplus
}
#endif

#endif
