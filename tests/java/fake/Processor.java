package fake;

import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;

// The stand-in installer's processor, a Java process of its own as the real ones are:
// "run <target>" writes the loader's generated library jar (data/client.jar of this jar) to
// the target; "hang <target>" never ends. Either way it leaves its process id in
// fake-processor.pid in its working folder.
public final class Processor {
    private Processor() {}

    public static void main(String[] args) throws Exception {
        Path cwd = Paths.get(System.getProperty("user.dir"));
        Files.write(cwd.resolve("fake-processor.pid"),
                Long.toString(ProcessHandle.current().pid()).getBytes(StandardCharsets.UTF_8));
        if (args[0].equals("hang")) {
            System.out.println("Processor waiting");
            System.out.flush();
            while (true) Thread.sleep(60_000);
        }
        Path target = Paths.get(args[1]);
        Files.createDirectories(target.getParent());
        try (InputStream in = Processor.class.getResourceAsStream("/data/client.jar")) {
            Files.copy(in, target, StandardCopyOption.REPLACE_EXISTING);
        }
        System.out.println("Processor wrote " + target);
    }
}
