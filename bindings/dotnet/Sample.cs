// A complete .NET host: listens in FOLDER (the one holding
// cfg/kova_config.json) and prints one line per result with its command.
//   sample.exe FOLDER [RESULTS]
// Stops after RESULTS results when given, otherwise when Enter is pressed.
using System;
using System.Threading;
using Kova;

public static class Sample
{
    public static int Main(string[] args)
    {
        if (args.Length < 1)
        {
            Console.Error.WriteLine("usage: sample.exe FOLDER [RESULTS]");
            return 2;
        }
        int wanted = args.Length > 1 ? int.Parse(args[1]) : 0;
        int results = 0;
        var done = new ManualResetEvent(false);

        // The engine's lines go to the host's own log; here, standard error.
        KovaEngine.Log += (sender, e) => Console.Error.WriteLine(e.Line);
        try
        {
            Console.Error.WriteLine("sample: recording devices: " + string.Join(", ", KovaEngine.ListDevices()));
            using (KovaEngine engine = KovaEngine.Open(args[0]))
            {
                engine.Result += (sender, e) =>
                {
                    Console.WriteLine("result: text=\"" + e.Text + "\" command=" + e.Command);
                    if (wanted > 0 && Interlocked.Increment(ref results) >= wanted) done.Set();
                };
                engine.OutcomeReported += (sender, e) =>
                {
                    if (e.Outcome != Outcome.Recognised) Console.WriteLine("outcome: " + e.Outcome + " " + e.Detail);
                };
                if (!engine.Start())
                {
                    Console.Error.WriteLine("sample: the engine did not start");
                    return 1;
                }
                // Listening goes on while the engine waits for its device;
                // the status says so (a host shows it).
                Thread.Sleep(500);
                if (engine.DeviceStatus != DeviceStatus.Hearing)
                    Console.Error.WriteLine("sample: waiting for the microphone (" + engine.DeviceStatus + ")");
                if (wanted > 0)
                {
                    if (!done.WaitOne(TimeSpan.FromSeconds(120))) Console.Error.WriteLine("sample: gave up waiting");
                }
                else
                {
                    Console.WriteLine("listening; press Enter to stop");
                    Console.ReadLine();
                }
                engine.Stop();
            }
        }
        catch (KovaException e)
        {
            Console.Error.WriteLine("sample: " + e.Message);
            return 1;
        }
        return wanted > 0 && results < wanted ? 1 : 0;
    }
}
