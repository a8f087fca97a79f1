/* Time limit of the JavaScript engine that runs proxy auto-configuration
 * scripts (included by its configuration header, see CMakeLists.txt):
 * the executor asks winsim_pac_script_timed_out() every few thousand
 * instructions and, once it answers true, unwinds the script with an error
 * that no catch clause of the script can stop. */
#ifndef WINSIM_WINHTTP_DUKTAPE_OPTIONS_H
#define WINSIM_WINHTTP_DUKTAPE_OPTIONS_H

#ifdef __cplusplus
extern "C" {
#endif
int winsim_pac_script_timed_out(void* heap_udata);
#ifdef __cplusplus
}
#endif

#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) winsim_pac_script_timed_out(udata)

#endif
