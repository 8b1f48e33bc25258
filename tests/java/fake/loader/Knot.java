package fake.loader;

// The stand-in Fabric loader (net.fabricmc:fabric-loader:0.16.9): the profile's main class,
// which hands the game its arguments as the real loader does.
public final class Knot {
    private Knot() {}

    public static void main(String[] args) throws Exception {
        System.setProperty("fake.loader", "0.16.9");
        fake.Game.main(args);
    }
}
