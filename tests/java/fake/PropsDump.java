package fake;

import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.Reader;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Properties;
import java.util.TreeMap;

// Reads each properties file named on the command line as a Minecraft server does (UTF-8, or
// ISO-8859-1 when the bytes aren't UTF-8; with "--latin1" first, as a 1.12 server on Java 8
// does: the bytes as ISO-8859-1) and prints "file <n>", then one line a key in key order: the
// key's and the value's UTF-8 bytes in hexadecimal, separated by a blank; or "refused" when
// Properties.load refuses the file.
public final class PropsDump {
    private PropsDump() {}

    static Properties load(Path path, boolean latin1) throws Exception {
        Properties props = new Properties();
        if (latin1) {
            try (InputStream in = Files.newInputStream(path)) {
                props.load(in);
            }
            return props;
        }
        try (Reader in = new InputStreamReader(Files.newInputStream(path), StandardCharsets.UTF_8.newDecoder()
                .onMalformedInput(CodingErrorAction.REPORT).onUnmappableCharacter(CodingErrorAction.REPORT))) {
            props.load(in);
            return props;
        } catch (CharacterCodingException e) {
            props = new Properties();
            try (Reader in = Files.newBufferedReader(path, StandardCharsets.ISO_8859_1)) {
                props.load(in);
            }
            return props;
        }
    }

    static String hex(String s) {
        StringBuilder out = new StringBuilder();
        for (byte b : s.getBytes(StandardCharsets.UTF_8)) out.append(String.format("%02x", b & 0xff));
        return out.toString();
    }

    public static void main(String[] args) throws Exception {
        final boolean latin1 = args.length > 0 && args[0].equals("--latin1");
        for (int i = latin1 ? 1 : 0, n = 0; i < args.length; i++, n++) {
            System.out.println("file " + n);
            Properties props;
            try {
                props = load(Paths.get(args[i]), latin1);
            } catch (IllegalArgumentException e) {
                System.out.println("refused");
                continue;
            }
            TreeMap<String, String> sorted = new TreeMap<>();
            for (String key : props.stringPropertyNames()) sorted.put(key, props.getProperty(key));
            for (var e : sorted.entrySet()) System.out.println(hex(e.getKey()) + " " + hex(e.getValue()));
        }
    }
}
