package fake;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;

// The stand-in Minecraft server: writes the arguments it was started with (the JVM's too) to
// fake-args.txt and its process id to fake-pid.txt, prints the line a real server prints once
// it is ready, appends every line it reads to fake-input.txt and exits 0 on "stop".
//
// fake-mode.txt in its folder changes that, one instruction a line:
//   print TEXT      prints TEXT after the ready line (port failures, joins, tick rates)
//   exit N          exits with N right after the printed lines
//   stop-exit N     exits with N on "stop"
//   ignore-stop     goes on after "stop"
//   deaf            never reads its input
//   child           starts a long sleep in its own process group (the server's), its id in fake-child.txt
public final class Server {
    private Server() {}

    public static void main(String[] args) throws Exception {
        Path cwd = Paths.get(System.getProperty("user.dir"));
        String[] all = ProcessHandle.current().info().arguments().orElse(args);
        Files.write(cwd.resolve("fake-args.txt"), (String.join("\n", all) + "\n").getBytes(StandardCharsets.UTF_8));
        Files.write(cwd.resolve("fake-pid.txt"),
                (ProcessHandle.current().pid() + "\n").getBytes(StandardCharsets.UTF_8));
        List<String> mode = new ArrayList<>();
        Path modeFile = cwd.resolve("fake-mode.txt");
        if (Files.exists(modeFile)) mode = Files.readAllLines(modeFile, StandardCharsets.UTF_8);

        System.out.println("[12:00:00] [Server thread/INFO]: Done (0.5s)! For help, type \"help\"");
        int stopExit = 0;
        boolean ignoreStop = false;
        boolean deaf = false;
        for (String m : mode) {
            if (m.startsWith("print ")) System.out.println(m.substring(6));
            else if (m.startsWith("exit ")) {
                System.out.flush();
                System.exit(Integer.parseInt(m.substring(5).trim()));
            } else if (m.startsWith("stop-exit ")) stopExit = Integer.parseInt(m.substring(10).trim());
            else if (m.equals("ignore-stop")) ignoreStop = true;
            else if (m.equals("deaf")) deaf = true;
            else if (m.equals("child")) {
                Process child = new ProcessBuilder("sleep", "600").start();
                Files.write(cwd.resolve("fake-child.txt"), (child.pid() + "\n").getBytes(StandardCharsets.UTF_8));
            }
        }
        System.out.flush();
        if (deaf) {
            Thread.sleep(600_000);
            System.exit(0);
        }
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (String line; (line = in.readLine()) != null; ) {
            Files.write(cwd.resolve("fake-input.txt"), (line + "\n").getBytes(StandardCharsets.UTF_8),
                    StandardOpenOption.CREATE, StandardOpenOption.APPEND);
            if (line.trim().equals("stop") && !ignoreStop) System.exit(stopExit);
        }
        if (ignoreStop) Thread.sleep(600_000);
        System.exit(0);
    }
}
