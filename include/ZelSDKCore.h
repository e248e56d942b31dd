/* ZelSDKCore: the functions a host calls. Plain C, usable from C and C++.
 *
 * Link with ZelSDKCore.lib (the import library beside ZelSDKCore.dll), or load the DLL with
 * LoadLibraryW and look the names up with GetProcAddress (the *_Fn types below).
 *
 * Every text is NUL-terminated UTF-8 and stays owned by the caller; the library keeps copies.
 * Any thread may call any function. Call Finalize_ZelSDKCore after the last other call and
 * before FreeLibrary. The messages, their members and their result codes: docs/messages.md.
 */
#ifndef ZELSDKCORE_H
#define ZELSDKCORE_H

#include <stdint.h>

#ifndef ZELSDKCORE_API
#define ZELSDKCORE_API __declspec(dllimport)
#endif

/* The library's version, as in ZelSDKCore.dll's version resource. */
#define ZELSDK_VERSION_MAJOR 7
#define ZELSDK_VERSION_MINOR 0
#define ZELSDK_VERSION_BUILD 4
#define ZELSDK_VERSION_REVISION 0

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of messages ("_returnCode") and of the Track functions. 0 from a message that
 * records something means accepted and queued, not delivered. What each code means for each
 * message: docs/messages.md. */
#define ZELSDK_OK 0
#define ZELSDK_NO_HANDLER 2        /* unknown message name, or an invalid "_callback" */
#define ZELSDK_INVALID_ARGS 3      /* invalid arguments, or a session id that names no session */
#define ZELSDK_OPTED_OUT 4         /* the user has opted out */
#define ZELSDK_WAIT_FAILED 7       /* waiting for a task failed */
#define ZELSDK_DISABLED 8          /* collection disabled, or a heart beat within 1000 ms */
#define ZELSDK_FILTERED 9          /* the event would be filtered out */
#define ZELSDK_NO_SESSION 10       /* no open session */
#define ZELSDK_CONSENT_NOT_READY 10 /* "IsOptedIn", "IsDADialogShown": consent state not read yet */
#define ZELSDK_USER_ACTION_REQUIRED 11 /* "IsOptedIn": a consent still waits for the user */
/* What Initialize_ZelSDKCore returns when it does not initialize. */
#define ZELSDK_NOT_INITIALIZED 0xFFFFFFFFu

/* Brings the library up: 0, or ZELSDK_NOT_INITIALIZED (an old per-user copy of the library
 * retired itself). A second call returns 0 again. From here on a thread of the library holds
 * it loaded until Finalize_ZelSDKCore. */
ZELSDKCORE_API uint32_t Initialize_ZelSDKCore(void);

/* Sends queued work, writes what is left as event files, ends the library's threads and
 * releases everything, sessions included; 0, within 10 s. A call from another thread while it
 * runs waits for it. Safe to call any number of times; a later call of any function starts
 * the library afresh. */
ZELSDKCORE_API uint32_t Finalize_ZelSDKCore(void);

/* Sends one named message (names match exactly) with its JSON object as text; NULL, empty or
 * unparsable data counts as null. Returns the JSON reply, a pretty-printed object that always
 * carries "_returnCode" (ZELSDK_NO_HANDLER for an unknown name), or NULL for a NULL name.
 * The caller owns the reply and gives it back with FreeMessage_ZelSDKCore of the same library,
 * never with free(). */
ZELSDKCORE_API char* ProcessMessage_ZelSDKCore(const char* messageName, const char* messageData);

/* Releases a reply of ProcessMessage_ZelSDKCore; NULL is ignored. */
ZELSDKCORE_API void FreeMessage_ZelSDKCore(char* reply);

/* The four Track functions count usage in memory, per session, module and event name; the
 * counts go out as one "TrackAPI" record per flush ("FlushEvent") or hourly upload. sessionId
 * is a "session_id" of "Initialize" (NULL stands for ""; an unknown id is accepted with 0 and
 * its counts go out under that id). moreData is NULL or JSON text
 * {"component_metrics": {...}, "_replace": bool}; text without "component_metrics" is dropped.
 * They return 0 (counted) or ZELSDK_INVALID_ARGS, and do not look at consent.
 *
 * TrackAPI: callCount calls of eventName (an API) of moduleName taking duration milliseconds in
 * all. moduleType: 0 unknown, 1 external, 2 internal (other numbers are kept, written as "").
 * A module new to the session is reported at once, in a record of its own. callCount < 0 or
 * duration < 0 adds nothing of that figure; both negative: nothing is recorded, 0. */
ZELSDKCORE_API int32_t TrackAPI_ZelSDKCore(const char* sessionId, uint32_t moduleType,
                                           int32_t callCount, int64_t duration,
                                           const char* eventName, const char* moduleName,
                                           const char* moreData);
/* callCount occurrences of eventName; a count below 1 counts as 1. ZELSDK_INVALID_ARGS for a
 * NULL event name. */
ZELSDKCORE_API int32_t TrackMicroEvent_ZelSDKCore(const char* sessionId, const char* eventName,
                                                  const char* moduleName, int32_t callCount,
                                                  const char* moreData);
/* Adds duration milliseconds to eventName. ZELSDK_INVALID_ARGS for a NULL event name, and for
 * a negative duration without moreData (with moreData it counts as 0). */
ZELSDKCORE_API int32_t TrackEventDuration_ZelSDKCore(const char* sessionId,
                                                     const char* eventName, int64_t duration,
                                                     const char* moduleName,
                                                     const char* moreData);
/* Records value for metricName of eventName. aggregation: 0 the new value replaces the old,
 * 1 values are summed (wrapping at 32 bits); other numbers keep the first value. Each
 * (metricName, aggregation) pair is a metric of its own. ZELSDK_INVALID_ARGS for a NULL event
 * name. */
ZELSDKCORE_API int32_t AddMetricValue_ZelSDKCore(const char* sessionId, const char* eventName,
                                                 const char* moduleName, const char* metricName,
                                                 uint32_t value, uint32_t aggregation,
                                                 const char* moreData);

/* The same functions as pointer types, for hosts that load the DLL at run time. */
typedef uint32_t (*Initialize_ZelSDKCore_Fn)(void);
typedef uint32_t (*Finalize_ZelSDKCore_Fn)(void);
typedef char* (*ProcessMessage_ZelSDKCore_Fn)(const char*, const char*);
typedef void (*FreeMessage_ZelSDKCore_Fn)(char*);
typedef int32_t (*TrackAPI_ZelSDKCore_Fn)(const char*, uint32_t, int32_t, int64_t, const char*,
                                          const char*, const char*);
typedef int32_t (*TrackMicroEvent_ZelSDKCore_Fn)(const char*, const char*, const char*, int32_t,
                                                 const char*);
typedef int32_t (*TrackEventDuration_ZelSDKCore_Fn)(const char*, const char*, int64_t,
                                                    const char*, const char*);
typedef int32_t (*AddMetricValue_ZelSDKCore_Fn)(const char*, const char*, const char*,
                                                const char*, uint32_t, uint32_t, const char*);

#ifdef __cplusplus
}
#endif

#endif /* ZELSDKCORE_H */
