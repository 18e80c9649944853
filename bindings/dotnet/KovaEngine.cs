// The engine as a .NET host uses it: one KovaEngine per process, created
// in a folder that holds cfg/kova_config.json (the engine writes log/ there),
// disposed when the host is done with it. Copy this file and KovaNative.cs
// into the host's project; kova-api.dll and onnxruntime.dll go beside the
// program (libkova-api.so on the loader's path on Linux).
//
// Threads: the events run on the engine's own threads, never the host's:
// SpeechStarted, SpeechEnded, OutcomeReported, Result and TimeOver on the
// recognition thread, one at a time and in step (speech started, speech
// ended, outcome, then the result when there is one); Level on the capture
// thread; Log on whichever thread wrote the line. A GUI host hands them to
// its own thread (Control.BeginInvoke, Dispatcher.BeginInvoke) and returns
// at once: while a handler runs, recognition (or recording) waits. A handler
// must not dispose the engine (Dispose refuses on those threads); Stop()
// called from one is refused by the engine and returns false.
using System;
using System.Text;

namespace Kova
{
    // What became of an utterance: every speech-end is followed by exactly one.
    public enum Outcome
    {
        None = 0,
        Recognised = 1,          // a command; the result follows
        UnderstoodNothing = 2,   // text, but no command of the vocabulary; the result follows
        NoSpeech = 3,            // the server heard no words; the (empty) result follows
        ServerUnreachable = 4,
        ServerTimedOut = 5,
        ServerError = 6,
        DroppedTooShort = 7,
        DroppedTone = 8,         // a ring or an alarm, not a voice
        DroppedQuiet = 9,        // others talking behind the speaker
        Replaced = 10,           // a newer utterance came while recognition was busy
        DeviceLost = 11,
        Stopped = 12,            // Stop() came mid-utterance
        EngineError = 13,
    }

    // Whether the engine hears audio (KOVA_DEVICE_* in the header).
    public enum DeviceStatus
    {
        Stopped = 0,       // not listening
        Hearing = 1,       // listening, the device delivers audio
        Missing = 2,       // listening, waiting: no such device
        Lost = 3,          // listening, waiting: the device went away or stopped delivering
        WrongFormat = 4,   // listening, waiting: the device cannot deliver 16 kHz mono 16-bit PCM
    }

    // KOVA_LOG_* in the header.
    public enum LogLevel
    {
        Info = 0,    // progress
        Error = 1,   // something is wrong
    }

    // The engine could not be made, or the devices could not be listed:
    // Message is the library's line, naming the file and the key or the
    // device.
    public sealed class KovaException : Exception
    {
        public KovaException(string message) : base(message) { }
    }

    public sealed class ResultEventArgs : EventArgs
    {
        public ResultEventArgs(string text, string command) { Text = text; Command = command; }
        public string Text { get; private set; }      // what the server heard
        public string Command { get; private set; }   // compact JSON, or "null"
    }

    public sealed class OutcomeEventArgs : EventArgs
    {
        public OutcomeEventArgs(Outcome outcome, string detail) { Outcome = outcome; Detail = detail; }
        public Outcome Outcome { get; private set; }
        public string Detail { get; private set; }    // a short English phrase
    }

    public sealed class LevelEventArgs : EventArgs
    {
        public LevelEventArgs(float levelDbfs, float score) { LevelDbfs = levelDbfs; Score = score; }
        public float LevelDbfs { get; private set; }  // the microphone's level, dB below full scale
        public float Score { get; private set; }      // the voice-activity model's score, 0 to 1
    }

    public sealed class LogEventArgs : EventArgs
    {
        public LogEventArgs(LogLevel level, string line) { Level = level; Line = line; }
        public LogLevel Level { get; private set; }
        public string Line { get; private set; }
    }

    // A host's handler threw: the exception stops here, on the engine's
    // thread, and never reaches the library.
    public sealed class HandlerFailedEventArgs : EventArgs
    {
        public HandlerFailedEventArgs(string handler, Exception exception) { Handler = handler; Exception = exception; }
        public string Handler { get; private set; }
        public Exception Exception { get; private set; }
    }

    public sealed class KovaEngine : IDisposable
    {
        // The library's callbacks are one set per process and carry no
        // engine, so they reach the one open engine. The delegates are
        // static: the library keeps only their code pointers, and a delegate
        // the collector took would leave it calling freed code.
        private static readonly object Gate = new object();
        private static volatile KovaEngine open;
        private static readonly KovaNative.Callback OnResultThunk = OnResultNative;
        private static readonly KovaNative.Callback OnSpeechStartThunk = OnSpeechStartNative;
        private static readonly KovaNative.Callback OnSpeechEndThunk = OnSpeechEndNative;
        private static readonly KovaNative.Callback OnTimeOverThunk = OnTimeOverNative;
        private static readonly KovaNative.OutcomeCallback OnOutcomeThunk = OnOutcomeNative;
        private static readonly KovaNative.LevelCallback OnLevelThunk = OnLevelNative;
        private static readonly KovaNative.LogCallback OnLogThunk = OnLogNative;
        private static EventHandler<LogEventArgs> log;
        [ThreadStatic] private static bool inHandler;

        private IntPtr engine;

        private KovaEngine(IntPtr engine) { this.engine = engine; }

        // Creates the engine in folder (the one holding cfg/kova_config.json;
        // log/ is made there). Throws KovaException with the library's own
        // reason (naming the file and the key) when it cannot be made, and
        // InvalidOperationException while another engine is open.
        public static KovaEngine Open(string folder)
        {
            if (folder == null) throw new ArgumentNullException("folder");
            lock (Gate)
            {
                if (open != null) throw new InvalidOperationException("a KovaEngine is already open in this process");
                KovaNative.SetEventCallback(OnResultThunk);
                KovaNative.SetSpeechStartEventCallback(OnSpeechStartThunk);
                KovaNative.SetSpeechEndEventCallback(OnSpeechEndThunk);
                KovaNative.SetTimeOverCallback(OnTimeOverThunk);
                KovaNative.SetOutcomeCallback(OnOutcomeThunk);
                KovaNative.SetLevelCallback(OnLevelThunk);
                IntPtr p = KovaNative.KovaCliNewIn(Utf8.ToNative(folder));
                if (p == IntPtr.Zero)
                {
                    // Read on this thread, right after the failed call.
                    string reason = Utf8.FromNative(KovaNative.KovaLastError());
                    Unregister();
                    throw new KovaException(reason);
                }
                open = new KovaEngine(p);
                return open;
            }
        }

        // Every line the engine prints also comes here, one call per line,
        // from whichever thread printed it (several at once: keep handlers
        // thread-safe and quick, and call no engine member from one). One
        // handler set per process; lines printed while an engine is being
        // opened come too. "console_output": false in the configuration
        // keeps them off the console.
        public static event EventHandler<LogEventArgs> Log
        {
            add
            {
                lock (Gate)
                {
                    log += value;
                    KovaNative.SetLogCallback(OnLogThunk);
                }
            }
            remove
            {
                lock (Gate)
                {
                    log -= value;
                    if (log == null) KovaNative.SetLogCallback(null);
                }
            }
        }

        // A host's handler threw (see HandlerFailedEventArgs). Without a
        // handler here, the exception's text goes to standard error.
        public static event EventHandler<HandlerFailedEventArgs> HandlerFailed;

        public event EventHandler SpeechStarted;
        public event EventHandler SpeechEnded;
        public event EventHandler<OutcomeEventArgs> OutcomeReported;
        public event EventHandler<ResultEventArgs> Result;
        public event EventHandler TimeOver;
        // About ten times a second while audio is heard, on the capture
        // thread: return at once.
        public event EventHandler<LevelEventArgs> Level;

        // Starts listening: true when started, false when refused (already
        // listening, still stopping, not configured).
        public bool Start() { return KovaNative.start_e(Handle) == 1; }

        // Stops listening; returns once recording has stopped and
        // recognition is idle. False when the stop failed or was called
        // from a handler.
        public bool Stop() { return KovaNative.stop_e(Handle) != 0; }

        // Push-to-talk, when the talk button is released: the utterance
        // under way ends now and goes to recognition, with its events in
        // step. False when none was under way (LastError says why).
        public bool EndUtterance() { return KovaNative.endUtterance_e(Handle) == 1; }

        // The last published text and command ("" before any result).
        public string Text { get { return Utf8.FromNative(KovaNative.getHyp_e(Handle)); } }
        public string Command { get { return Utf8.FromNative(KovaNative.getCmd_e(Handle)); } }

        // The recognition language; setting it rewrites the configuration
        // file. ArgumentException when the engine refuses it (20 bytes or
        // longer, or null).
        public string Language
        {
            get { return Utf8.FromNative(KovaNative.getLang_e(Handle)); }
            set
            {
                if (KovaNative.setLang_e(Handle, Utf8.ToNative(value)) < 0)
                    throw new ArgumentException("the engine refused the language \"" + value + "\"");
            }
        }

        // Written into every result line of the daily log, from the next
        // utterance on.
        public string PatientId
        {
            get { return Utf8.FromNative(KovaNative.getPatientId_e(Handle)); }
            set { KovaNative.setPatientId_e(Handle, Utf8.ToNative(value ?? "")); }
        }

        // Probes the recognition server: true when it answered; otherwise
        // LastError names the server and what happened. Blocks for at most
        // "asr_timeout_sec".
        public bool CheckServer() { return KovaNative.checkServer_e(Handle) == 0; }

        // Why the last failed call on this thread failed ("" when none did).
        public static string LastError { get { return Utf8.FromNative(KovaNative.KovaLastError()); } }

        public Outcome LastOutcome { get { return (Outcome)KovaNative.getOutcome_e(Handle); } }
        public string LastOutcomeDetail { get { return Utf8.FromNative(KovaNative.getOutcomeDetail_e(Handle)); } }

        // Whether the engine hears audio, or waits for its device.
        public DeviceStatus DeviceStatus { get { return (DeviceStatus)KovaNative.getDeviceStatus_e(Handle); } }

        // The recording devices' names as "audio_device" takes them; the
        // first is device 0. Read anew at each call. KovaException when
        // they cannot be listed.
        public static string[] ListDevices()
        {
            // The library writes only whole names that fit: grow the buffer
            // until every name came.
            for (int size = 4096; ; size *= 4)
            {
                byte[] names = new byte[size];
                int count = KovaNative.KovaListDevices(names, size);
                if (count < 0) throw new KovaException(LastError);
                int end = Array.IndexOf(names, (byte)0);
                string[] list = Encoding.UTF8.GetString(names, 0, end < 0 ? 0 : end)
                    .Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries);
                if (list.Length >= count || size >= 1 << 24) return list;
            }
        }

        // Stops listening, ends the engine's threads and frees it; the
        // events stop before it returns. Not from a handler: the engine
        // would wait for the thread running it.
        public void Dispose()
        {
            if (inHandler) throw new InvalidOperationException("a KovaEngine cannot be disposed from one of its own event handlers");
            lock (Gate)
            {
                if (engine == IntPtr.Zero) return;
                KovaNative.KovaCliDelete(engine);
                engine = IntPtr.Zero;
                open = null;
                Unregister();
            }
        }

        private IntPtr Handle
        {
            get
            {
                IntPtr p = engine;
                if (p == IntPtr.Zero) throw new ObjectDisposedException("KovaEngine");
                return p;
            }
        }

        private static void Unregister()
        {
            KovaNative.SetEventCallback(null);
            KovaNative.SetSpeechStartEventCallback(null);
            KovaNative.SetSpeechEndEventCallback(null);
            KovaNative.SetTimeOverCallback(null);
            KovaNative.SetOutcomeCallback(null);
            KovaNative.SetLevelCallback(null);
        }

        // Runs a host's handler on the engine's thread; nothing it throws
        // goes back into the library.
        private static void Dispatch(string name, Action<KovaEngine> handler)
        {
            KovaEngine engine = open;
            if (engine == null) return;
            bool nested = inHandler;
            inHandler = true;
            try
            {
                handler(engine);
            }
            catch (Exception e)
            {
                ReportFailure(name, e);
            }
            finally
            {
                inHandler = nested;
            }
        }

        private static void ReportFailure(string name, Exception e)
        {
            try
            {
                EventHandler<HandlerFailedEventArgs> failed = HandlerFailed;
                if (failed != null) failed(null, new HandlerFailedEventArgs(name, e));
                else Console.Error.WriteLine("kova: the " + name + " handler threw: " + e);
            }
            catch (Exception)
            {
                // The report itself failed; the library's thread goes on.
            }
        }

        private static void OnResultNative()
        {
            Dispatch("Result", e =>
            {
                EventHandler<ResultEventArgs> h = e.Result;
                if (h != null) h(e, new ResultEventArgs(e.Text, e.Command));
            });
        }

        private static void OnSpeechStartNative()
        {
            Dispatch("SpeechStarted", e => { EventHandler h = e.SpeechStarted; if (h != null) h(e, EventArgs.Empty); });
        }

        private static void OnSpeechEndNative()
        {
            Dispatch("SpeechEnded", e => { EventHandler h = e.SpeechEnded; if (h != null) h(e, EventArgs.Empty); });
        }

        private static void OnTimeOverNative()
        {
            Dispatch("TimeOver", e => { EventHandler h = e.TimeOver; if (h != null) h(e, EventArgs.Empty); });
        }

        private static void OnOutcomeNative(int outcome, IntPtr detail)
        {
            string text = Utf8.FromNative(detail);
            Dispatch("OutcomeReported", e =>
            {
                EventHandler<OutcomeEventArgs> h = e.OutcomeReported;
                if (h != null) h(e, new OutcomeEventArgs((Outcome)outcome, text));
            });
        }

        private static void OnLevelNative(float levelDbfs, float score)
        {
            Dispatch("Level", e =>
            {
                EventHandler<LevelEventArgs> h = e.Level;
                if (h != null) h(e, new LevelEventArgs(levelDbfs, score));
            });
        }

        private static void OnLogNative(int level, IntPtr line)
        {
            EventHandler<LogEventArgs> h = log;
            if (h == null) return;
            string text = Utf8.FromNative(line);
            bool nested = inHandler;
            inHandler = true;
            try
            {
                h(null, new LogEventArgs((LogLevel)level, text));
            }
            catch (Exception e)
            {
                ReportFailure("Log", e);
            }
            finally
            {
                inHandler = nested;
            }
        }
    }
}
