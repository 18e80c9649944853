/*
 * kova-api: a voice-command engine in one shared library.
 *
 * The engine listens on the recording device, cuts the audio into
 * utterances, has each one transcribed by a speech-recognition server and
 * turns the text into a command string (compact JSON, or the four letters
 * "null" when nothing matched).
 *
 * Call order
 *   1. Register the callbacks you want (any time, before or after step 2).
 *   2. KovaCliNew(). It reads "cfg/kova_config.json" relative to the
 *      current directory, loads the vocabulary and the voice-activity model,
 *      and starts two idle threads of the library's own.
 *   3. Optionally setLang_e().
 *   4. start_e() to listen; stop_e() to stop. Both may be repeated.
 *   5. Delete the engine through its KovaCliInt pointer (C++: delete p; a
 *      mingw-w64 host on Windows: p->deleteEngine(), see below).
 *
 * Threads
 *   Every exported function runs on the thread that calls it. The five
 *   callbacks run on the library's recognition thread, one at a time; while
 *   one runs, recognition waits, so keep them short.
 *
 *   The callbacks come in step: every speech-start is followed by exactly
 *   one speech-end before the next speech-start, and a result only follows
 *   a speech-end. An utterance dropped after its start was announced (too
 *   short, the recording device lost, replaced while recognition was busy)
 *   gets its speech-end and no result, as a failed recognition does; so
 *   does an utterance under way when stop_e() is called.
 *
 *   A callback must not call stop_e() and must not delete the engine: both
 *   wait for the recognition thread, which is the thread running the
 *   callback. (The library detects stop_e() from a callback and refuses to
 *   wait; deleting the engine from a callback cannot be made safe.)
 *
 *   setLang_e(), the patient-id setter, the server probe and the getters
 *   may be called from any thread, also while the engine listens. Each
 *   utterance is recognised and logged with the language, patient id and
 *   server settings as they stood when its processing began; a change
 *   applies from the next utterance on.
 *
 * Ownership
 *   The host owns the engine. Every string returned by this API is owned by
 *   the engine, stays valid for its life and is overwritten in place when a
 *   new result is published or a new language set; copy it to keep it.
 *
 * Errors
 *   Linux: KovaCliNew() reports a broken configuration (a value of the
 *   wrong type, a model that cannot be loaded) by throwing a C++ exception
 *   derived from std::exception, whose message names the file and the key;
 *   a C++ host should catch it.
 *   Windows: no C++ exception leaves the DLL (one thrown by the DLL's
 *   runtime cannot be caught by a host built with another compiler and
 *   would end the host's process). KovaCliNew() prints the same message
 *   line instead and returns an engine that refuses to start.
 *   Everywhere: a configuration that fails its check (missing file, wrong
 *   version, missing keys) is reported on the console and still yields an
 *   engine, which refuses to start. The slots and the other functions
 *   report failures by their results and a console line, never by throwing:
 *   a failure inside one (memory, a thread, the recording device) gives its
 *   failure result and one "KOVA: ** <name>: <reason>" line.
 *
 *   Callbacks must not throw: they run on the library's thread, where an
 *   exception has nowhere to go (and, on Windows, crosses from the host's
 *   runtime into the DLL's).
 *
 * This header compiles as C and as C++. C sees the engine as an opaque
 * pointer; C++ hosts may also call the KovaCliInt slots directly.
 */
#ifndef KOVA_KOVA_API_H
#define KOVA_KOVA_API_H

#if defined(_WIN32)
#  if defined(KOVA_BUILDING_LIBRARY)
#    define KOVA_API __declspec(dllexport)
#  else
#    define KOVA_API __declspec(dllimport)
#  endif
#else
#  define KOVA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus

/*
 * Which form of KovaCliInt a compiler sees
 *
 *   The interface's table is what a host's compiler calls through, so the
 *   declaration below depends on the host's compiler:
 *
 *   - Visual C++, and clang in Visual C++ mode (clang-cl): the plain
 *     declaration with a virtual destructor. That ABI gives the destructor
 *     one table entry (a deleting destructor taking a flags word), so
 *     start() is entry 1 ... checkServer() entry 10, and "delete p" frees
 *     the engine through entry 0. The Windows DLL is built to that table.
 *   - GCC and clang on Linux: the same declaration. Host and library share
 *     the GNU ABI there, and the Linux library is built from it.
 *   - mingw-w64 (GCC or clang for a Windows GNU target): here the GNU ABI
 *     would give a virtual destructor two entries and move every function
 *     one entry later than the DLL's table. This form declares entry 0 as a
 *     plain function, deleteEngine(), with the Visual C++ deleting
 *     destructor's arguments and effect, and the destructor is not part of
 *     the table. Delete the engine with p->deleteEngine(); "delete p" does
 *     not compile. KOVA_MINGW_INTERFACE is defined to 1 in this form.
 *
 *   Whatever the form, do not apply typeid or dynamic_cast to the engine:
 *   the entry before the table is each compiler's own type information.
 */
#if defined(_WIN32) && !defined(_MSC_VER)
#  define KOVA_MINGW_INTERFACE 1
#  if defined(__GNUC__) || defined(__clang__)
#    define KOVA_DELETE_UNAVAILABLE \
       __attribute__((unavailable("delete p does not reach the engine's table from a mingw host: call p->deleteEngine() instead")))
#  else
#    define KOVA_DELETE_UNAVAILABLE
#  endif
#endif

/*
 * The engine's interface. The order of the virtual functions is the
 * library's binary interface: hosts compiled against this declaration call
 * by slot. Never reorder, remove or change these.
 */
class KovaCliInt {
public:
#if defined(KOVA_MINGW_INTERFACE)
    /* Slot 0 (mingw hosts). Stops listening, ends both threads and, when bit
       0 of flags is set (the default), frees the engine; returns the
       pointer it was called on, which is then dangling. Host thread only;
       never from inside a callback. */
    virtual KovaCliInt* deleteEngine(unsigned int flags = 1) = 0;
#else
    /* Slot 0. Stops listening, cancels an exchange with the server in
       flight, ends both threads and frees the engine, within about a
       second whatever the network does. Host thread only; never from
       inside a callback. */
    virtual ~KovaCliInt() {}
#endif
    /* Slot 1. Starts listening. Returns 1 when started, 0 when refused
       (already listening, still stopping, or not configured). */
    virtual int start() = 0;
    /* Slot 2. Stops listening; returns once the recording has stopped and
       the recognition thread is idle, so a start right after it is
       honoured, within about a second whatever the server or the name
       service does. An utterance under way gets its speech-end and no
       result; one being transcribed is published if its reply comes
       within that second, else its exchange is cancelled and it gets the
       STOPPED outcome and no result. Returns a nonzero status, or 0 when
       the stop failed. */
    virtual int stop() = 0;
    /* Slot 3. The last published recognised text (UTF-8). Never null. */
    virtual const char* getHyp() = 0;
    /* Slot 4. The last published command string. Never null. */
    virtual const char* getCmd() = 0;
    /* Slot 5. Sets the recognition language (rewrites the configuration
       file when it changed). Returns its length in bytes, or -1 when it
       was refused (null, or 20 bytes or longer) or the file could not be
       rewritten (a line says why); then nothing changes. */
    virtual int setLang(const char* lang) = 0;
    /* Slot 6. The language last given to setLang; "" before. Never null. */
    virtual const char* getLang() = 0;
    /* Slot 7. Replaces the patient id written into every result log line,
       from the next utterance on. Any thread. */
    virtual void setPatientId(const char* id) = 0;
    /* Slots 8 and 9. The patient id; valid until it is next replaced. Any
       thread. */
    virtual const char* getPatientId() = 0;
    virtual const char* readPatientId() = 0;
    /* Slot 10. Probes the speech-recognition server: 0 when it answered,
       1 when it was unreachable or the exchange failed. Publishes nothing.
       Any thread, also while listening. */
    virtual int checkServer() = 0;
#if defined(KOVA_MINGW_INTERFACE)
    /* The engine is freed by its own slot 0, with the library's allocator. */
    static void operator delete(void* engine) KOVA_DELETE_UNAVAILABLE;

protected:
    ~KovaCliInt() {}
#endif
};

extern "C" {
#else
typedef struct KovaCliInt KovaCliInt;
#endif

/* A host callback: no arguments, no result. Runs on the recognition thread.
   It must not call stop_e() or delete the engine (see above). */
typedef void (*KovaCallback)(void);

/* Creates the engine. Linux: never returns null; throws
   std::exception-derived errors for a configuration value of the wrong type,
   a model that cannot be loaded or memory that cannot be had. Windows:
   prints the error and returns an engine that refuses to start (see
   Errors); returns null, with a line saying why, only when the engine
   itself cannot be made (its memory or its threads cannot be had). Host
   thread. Each engine
   keeps its own configuration, vocabulary, audio buffers and results; what
   engines in one process share is the callbacks (one set per process)
   and the files under "log" in the current folder (the daily log and the
   utterance WAV files). */
KOVA_API KovaCliInt* KovaCliNew(void);

/* Starts listening. Returns 1 when started, 0 when refused or when p is
   null. Host thread. */
KOVA_API int start_e(KovaCliInt* p);

/* Stops listening; blocks until the recording has stopped and the
   recognition thread is idle, about a second at most whatever the server
   or the name service does (an utterance being transcribed is finished and
   published first when its reply comes within that second; otherwise its
   exchange is cancelled and it gets the STOPPED outcome and no result; one
   still being spoken gets its speech-end and no result). A start_e() right
   after it is honoured. Returns a nonzero
   status, or 0 when p is null or the stop failed (a line says why). Host
   thread, never from a callback. */
KOVA_API int stop_e(KovaCliInt* p);

/* The last published text / command / language. The engine owns the
   characters (see Ownership). Returns "" when p is null. Any thread; read
   the text and command inside the result callback, or after it and before
   the next result, for a pair that belongs together. Every result is
   published here, whether or not a result callback is registered, so a
   host may poll them instead. The text is the server's text whole (at
   most 1999 bytes) less its "%" signs: the text the command was parsed
   from. A reply whose text is longer, holds a NUL or comes twice is
   KOVA_OUTCOME_SERVER_ERROR, and nothing is published. */
KOVA_API const char* getHyp_e(KovaCliInt* p);
KOVA_API const char* getCmd_e(KovaCliInt* p);
KOVA_API const char* getLang_e(KovaCliInt* p);

/* Sets the recognition language ("en", "ko", ...) and, when it changed,
   rewrites the configuration file with it. Returns its length, or -1 when
   p or lang is null, when lang is 20 bytes or longer, when it is not
   valid UTF-8, or when the configuration file could not be rewritten (a
   full disk, a folder the engine may not write, a file whose owner the
   engine's account cannot keep, another writer holding it for 5 s: a line
   says which); then nothing changes. Any thread, also while
   listening: the next utterance is recognised in it. */
KOVA_API int setLang_e(KovaCliInt* p, const char* lang);

/* Callback registrations: store f (null switches the callback off). Any
   time, any thread; one set per process.
   SetEventCallback: a result is ready in getHyp_e / getCmd_e.
   SetTimeOverCallback: listening went on too long without a result.
   SetSpeechStartEventCallback: speech started.
   SetSpeechEndEventCallback: an utterance ended and goes to recognition. */
KOVA_API void SetEventCallback(KovaCallback f);
KOVA_API void SetTimeOverCallback(KovaCallback f);
KOVA_API void SetSpeechStartEventCallback(KovaCallback f);
KOVA_API void SetSpeechEndEventCallback(KovaCallback f);

/* What became of an utterance. Appended after the eleven entry points
   above, which stay as they were: a host that registers no outcome
   callback sees exactly what it saw before.

   Every speech-end is followed by exactly one outcome, on the recognition
   thread: for an utterance sent to the server, once its reply is judged
   and before the result callback (speech-start, speech-end, outcome, then
   the result for the first three kinds); for one dropped after its start
   was announced, right after its speech-end. A piece dropped before its
   start was announced gets no callbacks at all. */
#define KOVA_OUTCOME_NONE 0                 /* no outcome yet */
#define KOVA_OUTCOME_RECOGNISED 1           /* a command: the result follows */
#define KOVA_OUTCOME_UNDERSTOOD_NOTHING 2   /* text, but no command of the vocabulary; the result follows */
#define KOVA_OUTCOME_NO_SPEECH 3            /* the server heard no words; the (empty) result follows */
#define KOVA_OUTCOME_SERVER_UNREACHABLE 4   /* no connection, refused, reset, TLS refused */
#define KOVA_OUTCOME_SERVER_TIMED_OUT 5     /* no whole reply (or no name lookup) within "asr_timeout_sec" */
#define KOVA_OUTCOME_SERVER_ERROR 6         /* an error status, or a reply that is not the expected JSON (one "text", at most 1999 bytes, no NUL) */
#define KOVA_OUTCOME_DROPPED_TOO_SHORT 7    /* shorter than "vad_min_speech_duration_msec" */
#define KOVA_OUTCOME_DROPPED_TONE 8         /* a steady tone (a ring, an alarm), not a voice */
#define KOVA_OUTCOME_DROPPED_QUIET 9        /* quieter than the room: others talking */
#define KOVA_OUTCOME_REPLACED 10            /* a newer utterance replaced it while recognition was busy */
#define KOVA_OUTCOME_DEVICE_LOST 11         /* the recording device went away mid-utterance */
#define KOVA_OUTCOME_STOPPED 12             /* stop_e() came mid-utterance, or before the server answered */
#define KOVA_OUTCOME_ENGINE_ERROR 13        /* the engine itself failed on it (a line says how) */

/* An outcome callback: the outcome and a short English phrase about it
   (the server and status, the tone, ...), never null. The phrase is owned
   by the engine and valid until the next outcome; copy it to keep it. Runs
   on the recognition thread, under the same rules as the other callbacks. */
typedef void (*KovaOutcomeCallback)(int outcome, const char* detail);

/* Stores f (null switches it off). Any time, any thread; one per process,
   shared by all engines like the four callbacks above. */
KOVA_API void SetOutcomeCallback(KovaOutcomeCallback f);

/* The last outcome of this engine (KOVA_OUTCOME_NONE before any, or when p
   is null) and its phrase ("" then). Any thread; the phrase is owned by
   the engine and overwritten at the next outcome. */
KOVA_API int getOutcome_e(KovaCliInt* p);
KOVA_API const char* getOutcomeDetail_e(KovaCliInt* p);

/* ------------------------------------------------------------------------
 * A host in any language: appended after the fourteen entry points above,
 * which stay exactly as they were. With these a C host (or a C# host
 * through P/Invoke) does everything a C++ host does through the slots:
 * create without an exception reaching it, delete, reach the patient id
 * and the server probe, route the engine's lines into its own log, show a
 * level meter, end an utterance itself (push-to-talk), and choose and
 * watch the microphone. The registrations below are process-wide, like
 * the five above: they take no engine and no user-data pointer (a host's
 * callback reaches its own state as it reaches it for the other five; a C#
 * delegate carries its own).
 * --------------------------------------------------------------------- */

/* Creates an engine over folder, which holds "cfg/kova_config.json" and
   where "log" (the daily log, and "log/wav" with the utterance WAV files)
   is kept; relative paths inside the configuration ("asr_config_fn",
   "vad_mdl_fn", "asr_server_ca_file", a "file:" device) are taken relative
   to folder too. folder is UTF-8; null or "" is the current directory, as
   KovaCliNew() uses it. The process's current directory is not changed.
   Returns the engine, or null when it cannot listen: a configuration
   missing, unparsable, of another version, missing a key, or holding a
   value of the wrong type or out of range; a model that cannot be loaded;
   no memory or threads. Then KovaLastError() says why, naming the file and
   the key. Never throws, on any platform, and never ends the process.
   Host thread. */
KOVA_API KovaCliInt* KovaCliNewIn(const char* folder);

/* Why the last failed call of this API on the calling thread failed: one
   line naming the file and the key, the server or the device ("" when
   nothing failed on this thread yet). KovaCliNewIn() sets it on failure
   and clears it on success; the other functions set it when they return
   their failure result. Never null; the characters are the library's, per
   thread, valid until the next call of this API on that thread. */
KOVA_API const char* KovaLastError(void);

/* Stops listening, ends the engine's threads and frees it (what "delete p"
   does in C++). p may be null (nothing happens). Host thread. Never from a
   callback: the library refuses it there (the engine is then left alive,
   KovaLastError() says why), since the teardown waits for the thread
   running the callback. */
KOVA_API void KovaCliDelete(KovaCliInt* p);

/* The patient id written into every result line of the daily log (first
   "patient_id" of the configuration). The setter copies id (UTF-8; null is
   taken as ""), from the next utterance on. The getter's characters are
   the engine's, valid until the id is next set; "" when p is null. Any
   thread. */
KOVA_API void setPatientId_e(KovaCliInt* p, const char* id);
KOVA_API const char* getPatientId_e(KovaCliInt* p);

/* Probes the speech-recognition server with a short request: 0 when it
   answered, 1 when it was unreachable, timed out or answered wrongly (and
   when p is null); KovaLastError() then names the server and what
   happened. Publishes nothing, calls no callback. Blocks for at most
   "asr_timeout_sec". Any thread, also while listening. */
KOVA_API int checkServer_e(KovaCliInt* p);

/* The engine's lines: every line the library prints (the "KOVA: " progress
   lines, "AD: " device lines and error lines, on standard output and
   standard error today) also reaches a registered log callback, one call
   per line, without the line end. level tells a line that something is
   wrong (KOVA_LOG_ERROR: the "** " lines, "exception: ", a device or file
   that failed) from progress (KOVA_LOG_INFO). The console keeps them too
   unless the configuration's "console_output" is false (a program without
   a console: route them here). The daily log is kept either way. */
#define KOVA_LOG_INFO 0
#define KOVA_LOG_ERROR 1

/* A log callback. line is the library's, valid during the call only; copy
   it to keep it. Called on whichever thread prints the line (the host's own
   inside a call of this API, the capture or the recognition thread), and
   from several threads at the same time: it must be thread-safe and quick,
   and must not call this API. */
typedef void (*KovaLogCallback)(int level, const char* line);

/* Stores f (null switches it off). Any time, any thread; one per process.
   Lines printed by an engine while it is being created reach it too. */
KOVA_API void SetLogCallback(KovaLogCallback f);

/* A level meter: about ten times a second while the engine hears audio,
   level_dbfs is the loudness of the last 100 ms (its RMS in dB below full
   scale: about -90 for digital silence, 0 at full scale) and score the
   voice-activity model's score of the last buffer (0 to 1; 0 while the
   model warms up after a start). Nothing comes while no audio is heard
   (see getDeviceStatus_e). Runs on the capture thread: return at once
   (audio is being recorded meanwhile; post the values to your interface
   thread, never wait for it), and do not call stop_e() or delete the
   engine from it (stop_e() is refused there as from a callback). */
typedef void (*KovaLevelCallback)(float level_dbfs, float score);

/* Stores f (null switches it off). Any time, any thread; one per process. */
KOVA_API void SetLevelCallback(KovaLevelCallback f);

/* Push-to-talk: the utterance under way ends now (within the buffer being
   recorded, 50 ms) and goes to recognition, whatever its length: the host
   decided it is complete, so the shortest-speech and tone checks do not
   apply. Its callbacks come as for any utterance (its speech-end, its
   outcome, then its result). Listening goes on. Call it when the talk
   button is released; a stop_e() right after it keeps the utterance (it
   is recognised within stop_e()'s bound, see stop_e). Returns 1 when an
   utterance was under way and is ended, 0 when none was (no speech-start
   yet, or the engine is not listening; KovaLastError() says which) or p is
   null. Any thread, a callback's included: it only asks, nothing waits. */
KOVA_API int endUtterance_e(KovaCliInt* p);

/* The recording devices, as "audio_device" names them: returns how many
   there are (0 with none; -1 when they cannot be listed, KovaLastError()
   says why) and writes their names, UTF-8, separated by '\n', into names
   (size bytes, NUL-terminated; only whole names that fit are written).
   names may be null with size 0 to count them only. The first one, device
   0, is the one taken when "audio_device" is not set: ALSA's "default" on
   Linux, wave-in device 0 on Windows. Any thread; the list is read anew at
   each call (a headset plugged in appears). */
KOVA_API int KovaListDevices(char* names, int size);

/* Whether the engine hears audio. Not listening: KOVA_DEVICE_STOPPED.
   Listening: KOVA_DEVICE_HEARING while the device delivers audio, or one of
   the three kinds of waiting for it, during which the engine tries to open
   it again every few seconds and hears nothing. Each change is also a line
   in the daily log (and the log callback). */
#define KOVA_DEVICE_STOPPED 0       /* not listening */
#define KOVA_DEVICE_HEARING 1       /* listening, the device delivers audio */
#define KOVA_DEVICE_MISSING 2       /* listening, waiting: no such device (not plugged in, "none", a wrong name) */
#define KOVA_DEVICE_LOST 3          /* listening, waiting: the device went away or stopped delivering */
#define KOVA_DEVICE_WRONG_FORMAT 4  /* listening, waiting: the device cannot deliver 16 kHz mono 16-bit PCM */

/* The status above; KOVA_DEVICE_STOPPED when p is null. Any thread. */
KOVA_API int getDeviceStatus_e(KovaCliInt* p);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KOVA_KOVA_API_H */
