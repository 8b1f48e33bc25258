package fake.lib;

// The stand-in game's library (fake:lib:1.0): the game calls it to show its jar is on the class path.
public final class Lib {
    private Lib() {}

    public static String hello() {
        return "fake lib 1.0";
    }
}
