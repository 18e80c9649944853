// Checks the C# bindings against the library, one behaviour a line:
//   BindingsCheck.exe GOOD_FOLDER BADTYPE_FOLDER CLOSED_FOLDER
// GOOD_FOLDER's server answers; BADTYPE_FOLDER gives "vad_energy_th" as
// text; CLOSED_FOLDER's server port has nothing listening. Prints
// "bindings checked" when every check held.
using System;
using Kova;

public static class BindingsCheck
{
    private static int failures;

    private static void Check(bool held, string what)
    {
        Console.WriteLine((held ? "ok   " : "FAIL ") + what);
        if (!held) ++failures;
    }

    private static Exception Thrown(Action action)
    {
        try { action(); } catch (Exception e) { return e; }
        return null;
    }

    public static int Main(string[] args)
    {
        string good = args[0], badType = args[1], closed = args[2];

        Exception bad = Thrown(() => KovaEngine.Open(badType).Dispose());
        Check(bad is KovaException && bad.Message.Contains("\"vad_energy_th\"") && bad.Message.Contains("kova_config.json"),
              "a value of the wrong type is a KovaException naming the file and the key: " + (bad == null ? "none" : bad.Message));
        Exception none = Thrown(() => KovaEngine.Open(good + "/no-such-folder").Dispose());
        Check(none is KovaException && none.Message.Contains("kova_config.json"),
              "a folder without a configuration is a KovaException naming it: " + (none == null ? "none" : none.Message));

        using (KovaEngine engine = KovaEngine.Open(good))
        {
            Check(Thrown(() => KovaEngine.Open(good)) is InvalidOperationException, "a second engine while one is open is refused");
            Check(engine.Text == "" && engine.Command == "" && engine.LastOutcome == Outcome.None, "no result and no outcome before listening");
            Check(engine.DeviceStatus == DeviceStatus.Stopped, "the device status is Stopped before listening");

            const string patient = "환자-7 Müller";
            engine.PatientId = patient;
            Check(engine.PatientId == patient, "a patient id beyond ASCII comes back as it was set: " + engine.PatientId);
            engine.Language = "ko";
            Check(engine.Language == "ko", "the language comes back as it was set");
            Check(Thrown(() => engine.Language = "a language name far too long") is ArgumentException, "a language the engine refuses is an ArgumentException");
            engine.Language = "en";

            Check(engine.CheckServer(), "the probe reaches the server");
            Check(!engine.EndUtterance(), "push-to-talk with nothing under way ends nothing");
            string[] devices = KovaEngine.ListDevices();
            Check(devices != null, "the devices are listed: " + devices.Length);

            // A handler that throws, or disposes the engine from the
            // engine's own call, is stopped in the bindings: the host hears
            // of it and the engine goes on.
            Exception caught = null;
            EventHandler<HandlerFailedEventArgs> failed = (s, e) => { if (caught == null) caught = e.Exception; };
            EventHandler<LogEventArgs> disposer = (s, e) => engine.Dispose();
            KovaEngine.HandlerFailed += failed;
            KovaEngine.Log += disposer;
            bool started = engine.Start();
            KovaEngine.Log -= disposer;
            KovaEngine.HandlerFailed -= failed;
            Check(started, "the engine starts");
            // Run with no recording device: the engine says it waits for one.
            DeviceStatus status = engine.DeviceStatus;
            for (int i = 0; i < 50 && status != DeviceStatus.Missing; ++i)
            {
                System.Threading.Thread.Sleep(100);
                status = engine.DeviceStatus;
            }
            Check(status == DeviceStatus.Missing, "without a device the status is Missing: " + status);
            Check(caught is InvalidOperationException, "disposing from a handler is refused there: " + (caught == null ? "none" : caught.GetType().Name));
            Check(engine.Stop(), "the engine stops");
            Check(engine.DeviceStatus == DeviceStatus.Stopped, "the device status is Stopped again");
        }

        using (KovaEngine engine = KovaEngine.Open(closed))
        {
            Check(!engine.CheckServer() && KovaEngine.LastError.Length > 0,
                  "the probe of a closed port fails and says why: " + KovaEngine.LastError);
            engine.Dispose();
            Check(Thrown(() => engine.Start()) is ObjectDisposedException, "a disposed engine refuses its members");
        }

        if (failures > 0)
        {
            Console.WriteLine(failures + " checks failed");
            return 1;
        }
        Console.WriteLine("bindings checked");
        return 0;
    }
}
