package com.quarlex.vantor;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.SecureRandom;
import java.time.Duration;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.TimeUnit;

/**
 * One vantor site for a test: its own loopback address (the POS ports are fixed, so every
 * site needs an address of its own) and its own data, stopped with SIGTERM as a service
 * manager stops it. Either a started vantor-headless with a data folder of its own, or a
 * container of the image (see {@link Options#image}). {@link #client} speaks to its API; a
 * POS connects to {@link #posEndpoint}.
 */
public final class Site implements AutoCloseable {
  public static final Map<Integer, Integer> POS_PORTS = Map.of(1, 5001, 2, 5002, 5, 5005);
  public static final int API_PORT = 5080;

  /** How to start a site; every setting is optional. */
  public static final class Options {
    String program;
    String image;
    String engine;
    Double speed;
    List<Map<String, Object>> faults = List.of();
    Map<String, Object> config;
    String token;
    Map<String, String> env = new LinkedHashMap<>();
    Duration startTimeout = Duration.ofSeconds(15);

    /** The vantor-headless to run (default: system property vantor.bin, $VANTOR_BIN, PATH). */
    public Options program(String path) {
      program = path;
      return this;
    }

    /**
     * Run a container of this image instead of the program, with the container engine
     * of {@link #engine} (default: $VANTOR_ENGINE, else podman).
     */
    public Options image(String name) {
      image = name;
      return this;
    }

    /** The container engine's command, e.g. "docker" (words separated by blanks). */
    public Options engine(String command) {
      engine = command;
      return this;
    }

    public Options speed(double f) {
      speed = f;
      return this;
    }

    /** Faults switched on from the start (fault objects as POST /api/v1/faults takes them). */
    public Options faults(List<Map<String, Object>> list) {
      faults = List.copyOf(list);
      return this;
    }

    /** A body of PUT /api/v1/config, applied once the site is healthy. */
    public Options config(Map<String, Object> body) {
      config = body;
      return this;
    }

    public Options token(String t) {
      token = t;
      return this;
    }

    /** A further environment variable of the program (VANTOR_...). */
    public Options env(String name, String value) {
      env.put(name, value);
      return this;
    }

    public Options startTimeout(Duration d) {
      startTimeout = d;
      return this;
    }
  }

  private final String address;
  private final Path dataDir;
  private final Vantor client;
  private final Process process;  // the program, or null for a container
  private final List<String> engine;
  private final String container;
  private final Path output;
  private boolean stopped;

  /** Starts a site in a folder of its own under {@code dataDir} and waits until it is healthy. */
  public static Site start(Path dataDir, Options o) {
    return new Site(dataDir, o);
  }

  private Site(Path dataDir, Options o) {
    this.address = freeLoopbackAddress();
    this.dataDir = dataDir;
    this.output = dataDir.resolve("vantor-headless.out");
    String token = o.token != null ? o.token : o.image != null ? randomToken() : null;
    this.client = new Vantor("http://" + address + ":" + API_PORT, token);
    try {
      Files.createDirectories(dataDir);
      if (o.image == null) {
        this.engine = List.of();
        this.container = null;
        this.process = startProgram(o, token);
      } else {
        this.engine = engineCommand(o.engine);
        this.process = null;
        this.container = startContainer(o, token);
      }
    } catch (IOException e) {
      throw new UncheckedIOException("cannot start the site: " + e.getMessage(), e);
    }
    try {
      waitHealthy(o.startTimeout);
      if (o.config != null) {
        client.setConfig(o.config);
        waitHealthy(o.startTimeout);
      }
    } catch (RuntimeException e) {
      close();
      throw e;
    }
  }

  private Process startProgram(Options o, String token) throws IOException {
    List<String> args = new ArrayList<>(List.of(findProgram(o.program), "--listen", address, "--api-bind", address,
        "--api-port", Integer.toString(API_PORT), "--data-dir", dataDir.toString()));
    if (o.speed != null) args.addAll(List.of("--speed", Double.toString(o.speed)));
    if (!o.faults.isEmpty()) {
      Path file = dataDir.resolve("faults.json");
      Files.writeString(file, Json.write(o.faults));
      args.addAll(List.of("--faults", file.toString()));
    }
    ProcessBuilder pb = new ProcessBuilder(args).redirectErrorStream(true).redirectOutput(output.toFile());
    Map<String, String> env = pb.environment();
    env.keySet().removeIf(name -> name.startsWith("VANTOR_"));
    // The program records its path in the user's settings: keep that in the folder.
    env.put("HOME", dataDir.toString());
    if (token != null) env.put("VANTOR_API_TOKEN", token);
    env.putAll(o.env);
    return pb.start();
  }

  private String startContainer(Options o, String token) throws IOException {
    // As the README runs the image: read-only, limits that need no privilege, data in a volume.
    List<String> args = new ArrayList<>(engine);
    args.addAll(List.of("run", "--detach", "--read-only", "--ulimit", "nofile=8192:8192", "--ulimit",
        "nproc=4096:4096", "--env", "VANTOR_API_TOKEN=" + token));
    for (int port : List.of(5001, 5002, 5005, API_PORT)) args.addAll(List.of("--publish", address + ":" + port + ":" + port));
    if (o.speed != null) args.addAll(List.of("--env", "VANTOR_SPEED=" + o.speed));
    o.env.forEach((k, v) -> args.addAll(List.of("--env", k + "=" + v)));
    if (!o.faults.isEmpty()) {
      Path file = dataDir.resolve("faults.json");
      Files.writeString(file, Json.write(o.faults));
      args.addAll(List.of("--volume", file + ":/faults.json:ro", "--env", "VANTOR_FAULTS=/faults.json"));
    }
    args.add(o.image);
    String id = run(args, Duration.ofSeconds(120), false).strip();
    if (id.isEmpty()) throw new IllegalStateException("the container engine gave no container id");
    return id;
  }

  private void waitHealthy(Duration within) {
    long deadline = System.nanoTime() + within.toNanos();
    while (true) {
      if (process != null && !process.isAlive())
        throw new IllegalStateException("vantor-headless ended with " + process.exitValue() + ": " + output());
      try {
        if ("ok".equals(client.health().get("status"))) return;
      } catch (RuntimeException e) {
        // not listening yet
      }
      if (System.nanoTime() > deadline) throw new IllegalStateException("the site is not healthy within " + within + ": " + output());
      Vantor.sleep(20);
    }
  }

  public Vantor client() {
    return client;
  }

  public String address() {
    return address;
  }

  public String apiUrl() {
    return client.url();
  }

  public Path dataDir() {
    return dataDir;
  }

  /** Where a POS connects for channel 1, 2 or 5. */
  public InetSocketAddress posEndpoint(int channel) {
    Integer port = POS_PORTS.get(channel);
    if (port == null) throw new IllegalArgumentException("no channel " + channel + " (1, 2 or 5)");
    return new InetSocketAddress(address, port);
  }

  /** What the program wrote to its standard output and error so far (the container's log). */
  public String output() {
    try {
      if (container != null) {
        List<String> args = new ArrayList<>(engine);
        args.addAll(List.of("logs", container));
        return run(args, Duration.ofSeconds(30), true);
      }
      return Files.exists(output) ? Files.readString(output, StandardCharsets.UTF_8) : "";
    } catch (IOException | RuntimeException e) {
      return "(no output: " + e.getMessage() + ")";
    }
  }

  /** SIGTERM (the channels close and the states are saved), SIGKILL after 15 s; the exit code. */
  public int stop() {
    if (process != null) {
      if (!stopped) {
        stopped = true;
        process.destroy();
        try {
          if (!process.waitFor(15, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            process.waitFor();
          }
        } catch (InterruptedException e) {
          Thread.currentThread().interrupt();
          process.destroyForcibly();
        }
      }
      return process.isAlive() ? -1 : process.exitValue();
    }
    if (stopped || container == null) return 0;
    stopped = true;
    List<String> args = new ArrayList<>(engine);
    args.addAll(List.of("stop", "--time", "15", container));
    try {
      run(args, Duration.ofSeconds(60), false);
      List<String> inspect = new ArrayList<>(engine);
      inspect.addAll(List.of("inspect", "--format", "{{.State.ExitCode}}", container));
      return Integer.parseInt(run(inspect, Duration.ofSeconds(30), false).strip());
    } catch (IOException | RuntimeException e) {
      return -1;
    } finally {
      List<String> rm = new ArrayList<>(engine);
      rm.addAll(List.of("rm", "--force", "--volumes", container));
      try {
        run(rm, Duration.ofSeconds(60), false);
      } catch (IOException | RuntimeException e) {
        // already gone
      }
    }
  }

  @Override
  public void close() {
    stop();
  }

  // ---------------------------------------------------------------- helpers

  /** The vantor-headless to run: the one given, else -Dvantor.bin, else $VANTOR_BIN, else PATH's. */
  static String findProgram(String explicit) {
    for (String candidate : new String[] {explicit, System.getProperty("vantor.bin"), System.getenv("VANTOR_BIN")})
      if (candidate != null && !candidate.isEmpty()) return candidate;
    String path = System.getenv("PATH");
    if (path != null)
      for (String dir : path.split(":")) {
        Path p = Path.of(dir.isEmpty() ? "." : dir, "vantor-headless");
        if (Files.isExecutable(p)) return p.toString();
      }
    throw new IllegalStateException("no vantor-headless: install the package, put it on PATH or set VANTOR_BIN");
  }

  static List<String> engineCommand(String explicit) {
    String command = explicit != null ? explicit : System.getenv("VANTOR_ENGINE");
    if (command == null || command.isBlank()) command = "podman";
    return List.of(command.trim().split("\\s+"));
  }

  /** An address of 127.0.0.0/8 on which the POS ports and the API port are free. */
  static String freeLoopbackAddress() {
    Random rng = new Random();
    for (int attempt = 0; attempt < 200; attempt++) {
      String a = "127." + (1 + rng.nextInt(254)) + "." + rng.nextInt(256) + "." + (1 + rng.nextInt(254));
      if (portsFree(a)) return a;
    }
    throw new IllegalStateException("no loopback address with the ports 5001, 5002, 5005 and 5080 free");
  }

  private static boolean portsFree(String address) {
    for (int port : List.of(5001, 5002, 5005, API_PORT)) {
      try (ServerSocket s = new ServerSocket()) {
        s.bind(new InetSocketAddress(InetAddress.getByName(address), port));
      } catch (IOException e) {
        return false;
      }
    }
    return true;
  }

  private static String randomToken() {
    byte[] b = new byte[16];
    new SecureRandom().nextBytes(b);
    return HexFormat.of().formatHex(b);
  }

  /**
   * Runs the container engine; its standard output (with its standard error when {@code
   * both}: a container's log has both). The engine's own messages on standard error are
   * kept apart otherwise, so that they never spoil an id or an exit code.
   */
  private static String run(List<String> args, Duration within, boolean both) throws IOException {
    Path errors = Files.createTempFile("vantor-engine-", ".err");
    try {
      ProcessBuilder pb = new ProcessBuilder(args);
      if (both) pb.redirectErrorStream(true);
      else pb.redirectError(errors.toFile());
      Process p = pb.start();
      byte[] out = p.getInputStream().readAllBytes();
      if (!p.waitFor(within.toMillis(), TimeUnit.MILLISECONDS)) {
        p.destroyForcibly();
        throw new IllegalStateException(String.join(" ", args) + ": no end within " + within);
      }
      String text = new String(out, StandardCharsets.UTF_8);
      if (p.exitValue() != 0)
        throw new IllegalStateException(String.join(" ", args) + " failed: " + text + Files.readString(errors));
      return text;
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      throw new IllegalStateException("interrupted", e);
    } finally {
      Files.deleteIfExists(errors);
    }
  }
}
