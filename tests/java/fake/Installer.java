package fake;

import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.Arrays;
import java.util.Properties;

// The stand-in loader installer, run as "java -jar <jar> --installClient <data folder>" from
// <data folder>/loader-installers. What it does comes from install.properties in its jar:
// "id" (the version it installs, whose file is version.json of the jar), "client" (where its
// processor puts the generated library, under the data folder) and "mode":
//   ok        the processor runs, then versions/<id>/<id>.json is written; exit 0
//   lines     100 lines, then exit 1
//   hang      the processor never ends, so neither does the installer
//   flood     more than 64 KiB of bytes that aren't UTF-8 on each stream, then as ok
//   noversion as ok without the version file
//   sigterm   ended by SIGTERM
// Every run adds a line to fake-installer-runs.txt and leaves its process id in
// fake-installer.pid, both in the working folder; it logs to <jar>.log beside its jar.
public final class Installer {
    private Installer() {}

    private static Path log;

    public static void main(String[] args) throws Exception {
        Path cwd = Paths.get(System.getProperty("user.dir")).toAbsolutePath();
        Files.write(cwd.resolve("fake-installer-runs.txt"), "run\n".getBytes(StandardCharsets.UTF_8),
                StandardOpenOption.CREATE, StandardOpenOption.APPEND);
        Files.write(cwd.resolve("fake-installer.pid"),
                Long.toString(ProcessHandle.current().pid()).getBytes(StandardCharsets.UTF_8));
        if (args.length == 1 && args[0].equals("--installServer")) {
            installServer(cwd);
            return;
        }
        if (args.length != 2 || !args[0].equals("--installClient"))
            fail(2, "Expected --installClient <folder>, got " + Arrays.toString(args));
        Path dir = Paths.get(args[1]).toRealPath();
        if (!cwd.getFileName().toString().equals("loader-installers") || !cwd.toRealPath().getParent().equals(dir))
            fail(2, "Started in " + cwd + ", not in " + dir.resolve("loader-installers"));

        Properties install = new Properties();
        try (InputStream in = resource("install.properties")) {
            install.load(in);
        }
        String mode = install.getProperty("mode", "ok");
        Path jar = Paths.get(Installer.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        log = jar.resolveSibling(jar.getFileName() + ".log");
        say("Installing " + install.getProperty("id") + " into " + dir);
        if (!Files.exists(dir.resolve("launcher_profiles.json")))
            fail(1, "There is no launcher_profiles.json in " + dir);

        playMode(mode);

        int code = processor(jar, dir.resolve(install.getProperty("client")), mode.equals("hang") ? "hang" : "run");
        if (code != 0) fail(1, "The processor failed with exit code " + code);
        if (!mode.equals("noversion")) {
            String id = install.getProperty("id");
            Path version = dir.resolve("versions").resolve(id).resolve(id + ".json");
            Files.createDirectories(version.getParent());
            try (InputStream in = resource("version.json")) {
                Files.copy(in, version, StandardCopyOption.REPLACE_EXISTING);
            }
        }
        say("Successfully installed client into launcher in: " + dir);
        System.exit(0);
    }

    // "--installServer" in a hosted server's folder: the stand-in server (this jar, which holds
    // fake.Server) under libraries/, the arguments file naming it and installer.log; the same
    // modes, "noversion" leaving out the arguments file. Every run prints a 500-character line.
    private static void installServer(Path cwd) throws Exception {
        Properties install = new Properties();
        try (InputStream in = resource("install.properties")) {
            install.load(in);
        }
        String mode = install.getProperty("mode", "ok");
        String version = install.getProperty("id").replaceFirst("^neoforge-", "");
        Path jar = Paths.get(Installer.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        log = jar.resolveSibling(jar.getFileName() + ".log");
        say("Installing the NeoForge " + version + " server " + "x".repeat(500 - 32 - version.length()));
        Files.write(cwd.resolve("installer.log"), "installing\n".getBytes(StandardCharsets.UTF_8));
        if (mode.equals("hang")) Thread.sleep(600_000);
        playMode(mode);
        Path dir = cwd.resolve("libraries/net/neoforged/neoforge").resolve(version);
        Files.createDirectories(dir);
        Files.copy(jar, dir.resolve("fake-server.jar"), StandardCopyOption.REPLACE_EXISTING);
        if (!mode.equals("noversion")) {
            String args = "-cp libraries/net/neoforged/neoforge/" + version + "/fake-server.jar fake.Server\n";
            Files.write(dir.resolve("unix_args.txt"), args.getBytes(StandardCharsets.UTF_8));
        }
        say("The server installed successfully");
        System.exit(0);
    }

    // The modes both installs share: "lines" fails after 100 lines, "sigterm" ends by a signal,
    // "flood" fills both pipes and goes on.
    private static void playMode(String mode) throws Exception {
        switch (mode) {
            case "lines":
                for (int i = 1; i <= 100; i++) say("Line " + i + " of the installer");
                System.exit(1);
                break;
            case "sigterm":
                terminate();
                break;
            case "flood":
                flood(System.out);
                flood(System.err);
                break;
            default:
                break;
        }
    }

    private static InputStream resource(String name) throws IOException {
        InputStream in = Installer.class.getResourceAsStream("/" + name);
        if (in == null) throw new IOException("The jar has no " + name);
        return in;
    }

    private static void say(String line) throws IOException {
        System.out.println(line);
        System.out.flush();
        if (log != null)
            Files.write(log, (line + "\n").getBytes(StandardCharsets.UTF_8), StandardOpenOption.CREATE,
                    StandardOpenOption.APPEND);
    }

    private static void fail(int code, String why) throws IOException {
        System.err.println(why);
        System.err.flush();
        System.exit(code);
    }

    private static int processor(Path jar, Path target, String mode) throws Exception {
        String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
        Process p = new ProcessBuilder(java, "-cp", jar.toString(), "fake.Processor", mode, target.toString())
                .inheritIO()
                .start();
        return p.waitFor();
    }

    // 96 lines of 1,023 bytes 0xff each.
    private static void flood(PrintStream out) {
        byte[] line = new byte[1024];
        Arrays.fill(line, (byte) 0xff);
        line[line.length - 1] = '\n';
        for (int i = 0; i < 96; i++) out.write(line, 0, line.length);
        out.flush();
    }

    // The Java runtime turns SIGTERM into an orderly exit with code 143; with the system's
    // default action back in place the signal ends the process as it ends any other.
    private static void terminate() throws Exception {
        Class<?> signal = Class.forName("sun.misc.Signal");
        Class<?> handler = Class.forName("sun.misc.SignalHandler");
        Object term = signal.getConstructor(String.class).newInstance("TERM");
        signal.getMethod("handle", signal, handler).invoke(null, term, handler.getField("SIG_DFL").get(null));
        new ProcessBuilder("/bin/sh", "-c", "kill -TERM " + ProcessHandle.current().pid()).start().waitFor();
        Thread.sleep(60_000);
        System.exit(3);
    }
}
