package fake;

import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

// The stand-in game. It records what it was started with in fake-args.txt in its working
// folder, proves its library jar and native library load, then does what fake-mode.txt there
// asks: "exit N", "lines N", "hang", "crash", "bytes" or "milestones" (nothing: exit 0).
public final class Game {
    private Game() {}

    public static void main(String[] args) throws Exception {
        Path dir = Paths.get(System.getProperty("user.dir"));
        StringBuilder out = new StringBuilder();
        for (String arg : args) out.append("arg\t").append(arg).append('\n');
        out.append("classpath\t").append(System.getProperty("java.class.path")).append('\n');
        out.append("librarypath\t").append(System.getProperty("java.library.path")).append('\n');
        out.append("loader\t").append(System.getProperty("fake.loader", "none")).append('\n');
        try {
            out.append("lib\t").append(fake.lib.Lib.hello()).append('\n');
        } catch (LinkageError e) {
            out.append("lib\tmissing: ").append(e).append('\n');
        }
        try {
            System.loadLibrary("fake");
            out.append("native\tloaded\n");
        } catch (LinkageError e) {
            out.append("native\tmissing: ").append(e).append('\n');
        }
        Files.write(dir.resolve("fake-args.txt"), out.toString().getBytes(StandardCharsets.UTF_8));

        Path modeFile = dir.resolve("fake-mode.txt");
        String mode = Files.exists(modeFile) ? new String(Files.readAllBytes(modeFile), StandardCharsets.UTF_8).trim() : "";
        String[] words = mode.split("\\s+");
        switch (words[0]) {
            case "exit":
                System.exit(Integer.parseInt(words[1]));
                break;
            case "lines":
                for (int i = 1; i <= Integer.parseInt(words[1]); i++) System.out.println("line " + i);
                break;
            case "hang":
                while (true) Thread.sleep(60_000);
            case "crash":
                crash(dir);
                break;
            case "bytes":
                bytes(System.out);
                break;
            case "milestones":
                System.out.println("[main/INFO]: Loading Minecraft with Fabric Loader 0.16.9");
                System.out.println("[main/INFO]: Fabric Loader is ready");
                System.out.println("[Render thread/INFO]: Sound engine started");
                System.out.println("[Render thread/INFO]: Sound engine started");
                break;
            default:
                break;
        }
        System.out.flush();
        System.exit(0);
    }

    private static void crash(Path dir) throws IOException {
        Path reports = dir.resolve("crash-reports");
        Files.createDirectories(reports);
        Path report = reports.resolve("crash-" + System.currentTimeMillis() + "-client.txt");
        String text = "---- Minecraft Crash Report ----\n"
                + "// Stand-in\n\n"
                + "Description: Stand-in crash\n\n"
                + "java.lang.IllegalStateException: Stand-in crash\n"
                + "\tat fake.Game.main(Game.java)\n\n"
                + "Suspected Mods: Stand-in Mod (standinmod)\n";
        Files.write(report, text.getBytes(StandardCharsets.UTF_8));
        System.err.println("Game crashed! Crash report saved to: " + report);
        System.err.flush();
        System.exit(-1);
    }

    // A line ending in CR LF, a line with bytes that aren't UTF-8, and a last line without LF.
    private static void bytes(OutputStream out) throws IOException {
        out.write("plain line\r\n".getBytes(StandardCharsets.US_ASCII));
        out.write(new byte[] {'b', 'a', 'd', ' ', (byte) 0xff, (byte) 0xfe, ' ', 'b', 'y', 't', 'e', 's', '\n'});
        out.write("last line".getBytes(StandardCharsets.US_ASCII));
        out.flush();
    }
}
