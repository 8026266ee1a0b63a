package com.quarlex.vantor;

import java.util.List;
import java.util.Map;

/** The injected faults: list, add, remove, clear, and {@link #injected}, which removes its fault on closing. */
public final class Faults {
  private final Vantor client;

  Faults(Vantor client) {
    this.client = client;
  }

  public List<Map<String, Object>> list() {
    return Vantor.listOf(client.request("GET", "/api/v1/faults", null).get("faults"));
  }

  /** Switches a fault on; the answer is the fault with its id. */
  public Map<String, Object> add(Map<String, Object> fault) {
    return client.request("POST", "/api/v1/faults", fault);
  }

  public Map<String, Object> remove(long id) {
    return client.request("DELETE", "/api/v1/faults/" + id, null);
  }

  public List<Map<String, Object>> clear() {
    return Vantor.listOf(client.request("DELETE", "/api/v1/faults", null).get("removed"));
  }

  /** A fault switched on, removed when closed (unless it has ended by itself meanwhile). */
  public final class Injected implements AutoCloseable {
    private final Map<String, Object> fault;

    Injected(Map<String, Object> fault) {
      this.fault = fault;
    }

    public Map<String, Object> fault() {
      return fault;
    }

    public long id() {
      return ((Number) fault.get("id")).longValue();
    }

    @Override
    public void close() {
      try {
        remove(id());
      } catch (VantorException e) {
        // Ended by itself (a disconnect that acted, a refuse that expired): nothing to remove.
      }
    }
  }

  /** {@code try (var f = faults.injected(Map.of("kind", "drop", "channel", 1, "every", 2))) { ... }} */
  public Injected injected(Map<String, Object> fault) {
    return new Injected(add(fault));
  }
}
