package fake;

// The stand-in Forge loader's main class, in the library jar its installer's processor
// writes. It tells the game whether the loader's other library, downloaded from the maven,
// is on the class path, and hands the game its arguments.
public final class ForgeMain {
    private ForgeMain() {}

    public static void main(String[] args) throws Exception {
        boolean extra = ForgeMain.class.getClassLoader().getResource("fake/forge-extra.txt") != null;
        System.setProperty("fake.loader", extra ? "forge" : "forge without its library");
        fake.Game.main(args);
    }
}
