package fake;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;

// The stand-in Minecraft server: writes its arguments to fake-args.txt, prints the line a real
// server prints once it is ready, appends every line it reads to fake-input.txt and exits 0 on
// "stop".
public final class Server {
    private Server() {}

    public static void main(String[] args) throws Exception {
        Path cwd = Paths.get(System.getProperty("user.dir"));
        Files.write(cwd.resolve("fake-args.txt"), (String.join("\n", args) + "\n").getBytes(StandardCharsets.UTF_8));
        System.out.println("[12:00:00] [Server thread/INFO]: Done (0.5s)! For help, type \"help\"");
        System.out.flush();
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (String line; (line = in.readLine()) != null; ) {
            Files.write(cwd.resolve("fake-input.txt"), (line + "\n").getBytes(StandardCharsets.UTF_8),
                    StandardOpenOption.CREATE, StandardOpenOption.APPEND);
            if (line.trim().equals("stop")) System.exit(0);
        }
        System.exit(0);
    }
}
