// The C exports of kova-api, declared for .NET (P/Invoke). One declaration
// per exported function, with the header's own names; KovaEngine (in
// KovaEngine.cs) is the managed face a host uses.
//
// The same declarations serve the Linux library (libkova-api.so, found
// through the loader's path) and the Windows DLL (kova-api.dll beside the
// program): x64 has one C calling convention, and every argument is a plain
// pointer, int or float.
//
// Strings cross as UTF-8: the engine holds UTF-8 bytes, and .NET's default
// string marshalling (ANSI code page on Windows) would garble anything
// beyond ASCII. Arguments go out as NUL-terminated byte arrays, and returned
// strings come back as the engine's own pointers, decoded by Utf8.FromNative
// without being freed (the engine owns them).
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Kova
{
    internal static class KovaNative
    {
        private const string Library = "kova-api";

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void Callback();

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void OutcomeCallback(int outcome, IntPtr detail);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void LogCallback(int level, IntPtr line);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void LevelCallback(float levelDbfs, float score);

        // The eleven first entry points and the outcome's three.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int start_e(IntPtr p);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int stop_e(IntPtr p);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr getHyp_e(IntPtr p);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr getCmd_e(IntPtr p);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int setLang_e(IntPtr p, byte[] lang);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr getLang_e(IntPtr p);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void SetEventCallback(Callback f);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void SetTimeOverCallback(Callback f);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void SetSpeechStartEventCallback(Callback f);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void SetSpeechEndEventCallback(Callback f);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void SetOutcomeCallback(OutcomeCallback f);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int getOutcome_e(IntPtr p);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr getOutcomeDetail_e(IntPtr p);

        // Appended for hosts that reach only C exports (C, .NET).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr KovaCliNewIn(byte[] folder);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr KovaLastError();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void KovaCliDelete(IntPtr p);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void setPatientId_e(IntPtr p, byte[] id);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr getPatientId_e(IntPtr p);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int checkServer_e(IntPtr p);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void SetLogCallback(LogCallback f);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void SetLevelCallback(LevelCallback f);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int endUtterance_e(IntPtr p);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int KovaListDevices(byte[] names, int size);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int getDeviceStatus_e(IntPtr p);
    }

    // UTF-8 in both directions, with the .NET Framework's own classes only
    // (Marshal.PtrToStringUTF8 exists only from .NET Core 1.1 on).
    internal static class Utf8
    {
        // A NUL-terminated UTF-8 copy of s; null stays null.
        internal static byte[] ToNative(string s)
        {
            if (s == null) return null;
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(s) + 1];
            Encoding.UTF8.GetBytes(s, 0, s.Length, bytes, 0);
            return bytes;
        }

        // The NUL-terminated UTF-8 text at p ("" for a null pointer). The
        // characters stay the engine's.
        internal static string FromNative(IntPtr p)
        {
            if (p == IntPtr.Zero) return "";
            int length = 0;
            while (Marshal.ReadByte(p, length) != 0) ++length;
            byte[] bytes = new byte[length];
            Marshal.Copy(p, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }
    }
}
