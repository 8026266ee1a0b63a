package com.quarlex.vantor.junit;

import com.quarlex.vantor.Json;
import com.quarlex.vantor.Site;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.lang.reflect.AnnotatedElement;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import org.junit.jupiter.api.extension.ExtensionContext;
import org.junit.jupiter.api.extension.ParameterContext;
import org.junit.jupiter.api.extension.ParameterResolutionException;
import org.junit.jupiter.api.extension.ParameterResolver;

/**
 * Gives each test that asks for a {@link Site} parameter a site of its own: a
 * vantor-headless (from -Dvantor.bin, $VANTOR_BIN or PATH) on a free loopback address
 * with a temporary data folder, or a container of an image, configured by {@link
 * VantorSite} and stopped (SIGTERM) when the test ends, whatever its outcome. The same as
 * the Python client's pytest fixture {@code vantor_site}:
 *
 * <pre>
 * &#64;ExtendWith(VantorExtension.class)
 * class PosTest {
 *   &#64;Test &#64;VantorSite(speed = 10)
 *   void settlesASale(Site site) { site.client().lift(1, 1); ... }
 * }
 * </pre>
 */
public final class VantorExtension implements ParameterResolver {
  private static final ExtensionContext.Namespace NAMESPACE = ExtensionContext.Namespace.create(VantorExtension.class);

  @Override
  public boolean supportsParameter(ParameterContext parameter, ExtensionContext context) {
    return parameter.getParameter().getType() == Site.class;
  }

  @Override
  public Object resolveParameter(ParameterContext parameter, ExtensionContext context) {
    // One site per test, however many parameters ask for it; the store closes it when the
    // test's context ends.
    return context.getStore(NAMESPACE).getOrComputeIfAbsent("site", key -> start(context), Running.class).site;
  }

  private static Running start(ExtensionContext context) {
    VantorSite settings = find(context.getElement()).or(() -> context.getTestClass().flatMap(VantorExtension::find)).orElse(null);
    Site.Options o = new Site.Options();
    if (settings != null) {
      if (settings.speed() > 0) o.speed(settings.speed());
      if (!settings.faults().isEmpty()) o.faults(faults(settings.faults()));
      if (!settings.config().isEmpty()) o.config(Json.object(settings.config()));
      if (!settings.token().isEmpty()) o.token(settings.token());
      if (!settings.image().isEmpty()) o.image(settings.image());
      for (String variable : settings.env()) {
        int eq = variable.indexOf('=');
        if (eq <= 0) throw new ParameterResolutionException("@VantorSite env wants NAME=value, not '" + variable + "'");
        o.env(variable.substring(0, eq), variable.substring(eq + 1));
      }
    }
    try {
      Path dir = Files.createTempDirectory("vantor-site-");
      try {
        return new Running(Site.start(dir.resolve("vantor"), o), dir);
      } catch (RuntimeException e) {
        removeTree(dir);
        throw new ParameterResolutionException("the vantor site did not start: " + e.getMessage(), e);
      }
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  private static Optional<VantorSite> find(AnnotatedElement element) {
    return Optional.ofNullable(element.getAnnotation(VantorSite.class));
  }

  private static Optional<VantorSite> find(Optional<? extends AnnotatedElement> element) {
    return element.flatMap(VantorExtension::find);
  }

  @SuppressWarnings("unchecked")
  private static List<Map<String, Object>> faults(String json) {
    Object value = Json.parse(json);
    if (!(value instanceof List<?>)) throw new ParameterResolutionException("@VantorSite faults wants a JSON array");
    return (List<Map<String, Object>>) value;
  }

  /** A test's site and its temporary folder, which goes with it. */
  private static final class Running implements ExtensionContext.Store.CloseableResource {
    final Site site;
    final Path folder;

    Running(Site site, Path folder) {
      this.site = site;
      this.folder = folder;
    }

    @Override
    public void close() {
      site.stop();
      removeTree(folder);
    }
  }

  private static void removeTree(Path dir) {
    try {
      Files.walkFileTree(dir, new SimpleFileVisitor<>() {
        @Override
        public FileVisitResult visitFile(Path file, BasicFileAttributes attrs) throws IOException {
          Files.deleteIfExists(file);
          return FileVisitResult.CONTINUE;
        }

        @Override
        public FileVisitResult postVisitDirectory(Path d, IOException e) throws IOException {
          Files.deleteIfExists(d);
          return FileVisitResult.CONTINUE;
        }
      });
    } catch (IOException e) {
      // A folder that cannot go stays in the temporary folder.
    }
  }
}
