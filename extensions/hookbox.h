/* hookbox.h: the routing entry of the hookbox extension module for compiled
 * code that runs the interpreter in the same process and has imported hookbox.
 */
#ifndef HOOKBOX_H
#define HOOKBOX_H

#ifdef __cplusplus
extern "C" {
#endif

/* Calls the handler registered with hookbox.setHandler with (label, count) and
 * prints the text it returns, on a line of its own, on the C runtime's stdout.
 * The handler is that of the calling thread's current interpreter: the one
 * registered through the module that `import hookbox` gives there (on 2.7,
 * the process has one). Takes nothing over: LABEL is read during the call
 * only. Call it only while holding that interpreter's lock. On failure (no
 * handler in this interpreter, the handler raises or is not callable, or
 * returns no text) nothing is printed and the interpreter's error indicator is
 * left set for the caller to print or clear. Does not touch the trigger
 * counter of hookbox.triggerEvent. */
__attribute__((visibility("default"))) void Route_Event(const char *label, int count);

#ifdef __cplusplus
}
#endif

#endif /* HOOKBOX_H */
