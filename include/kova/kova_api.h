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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KOVA_KOVA_API_H */
