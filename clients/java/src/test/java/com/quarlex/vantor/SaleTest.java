package com.quarlex.vantor;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quarlex.vantor.junit.VantorExtension;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.ExtendWith;

/** A whole sale, as a POS team's test runs it: the POS under test drives it, the journal proves it. */
@ExtendWith(VantorExtension.class)
class SaleTest {
  @Test
  void aWholeSaleVerifiedThroughTheJournal(Site site) throws Exception {
    Vantor v = site.client();
    try (TestPos pos = new TestPos(site.posEndpoint(2))) {
      pos.logOn();
      long since = v.clearJournal();

      assertEquals("Calling", v.lift(1, 1).get("state"));
      pos.authoriseVolume(1, 4000);
      Map<String, Object> request = v.waitFrame(Map.of("name", "AuthorizeRequest", "fp", 1, "dir", "rx"), Duration.ofSeconds(5), since);
      assertEquals(2L, request.get("channel"));
      v.waitState(1, Duration.ofSeconds(5), "Starting");

      Map<String, Object> sale = asMap(v.dispenseVolume(1, "40.00").get("sale"));
      assertEquals(Map.of("trans", 1L, "volume", "40.00", "amount", "40.40", "price", 1010L), sale);
      assertEquals("buffered", v.transactions(1, 1).get(0).get("state"));

      pos.lockAndRead(1, 1, 3);
      pos.clear(1, 1, 3);
      v.waitFrame(Map.of("name", "ClearTransRequest", "fp", 1), Duration.ofSeconds(5), since);
      Map<String, Object> verified = v.verifySequence(List.of(Map.of("name", "AuthorizeRequest", "fp", 1),
          Map.of("name", "ReadTransRequest", "fp", 1), Map.of("name", "ClearTransRequest", "fp", 1)), since);
      assertTrue((Boolean) verified.get("ok"));
      assertEquals("cleared", v.transactions(1, 1).get(0).get("state"));
      assertEquals("Idle", v.point(1).get("state"));
      assertEquals(List.of(), v.findings());
    }
  }

  @SuppressWarnings("unchecked")
  static Map<String, Object> asMap(Object o) {
    return (Map<String, Object>) o;
  }
}
