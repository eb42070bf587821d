"""The soak's report: its table of samples and the verdict on them."""

import json
import statistics


COLUMNS = [("t min", 6), ("procs", 5), ("win", 3), ("PSS MB", 7), ("app", 6), ("web", 6),
           ("net", 6), ("anón", 6), ("fds", 5), ("app", 4), ("web", 4), ("net", 4), ("thr", 4),
           ("msgs", 5), ("notif", 5), ("bann", 5), ("summ", 4), ("open", 4), ("shut", 4),
           ("dl ok", 5), ("checks", 6)]


def header():
    return " ".join(f"{name:>{width}}" for name, width in COLUMNS)


def format_row(row):
    mb = lambda kib: f"{kib / 1024:.1f}"  # noqa: E731
    values = [f"{row['elapsed_s'] / 60:.1f}", row["processes"], row["conv_windows"],
              mb(row["pss_total_kib"]), mb(row["pss_app_kib"]), mb(row["pss_web_kib"]),
              mb(row["pss_network_kib"]), mb(row["pss_anon_total_kib"]), row["fds_total"],
              row["fds_app"], row["fds_web"],
              row["fds_network"], row["threads_app"], row["messages_written"],
              row["announced_notification"], row["announced_banner"],
              row["announced_summary"], row["windows_opened"], row["windows_closed"],
              row["downloads_completed"], row["inbox_checks"]]
    return " ".join(f"{str(v):>{w}}" for v, (_, w) in zip(values, COLUMNS))


def thirds(rows):
    n = len(rows) // 3
    return (rows[:n], rows[-n:]) if n else ([], [])


def flatness(rows, key, allowed):
    """(first third's median, last third's median, within allowed growth) over rows."""
    first, last = thirds(rows)
    if not first:
        return None, None, None
    a = statistics.median(r[key] for r in first)
    b = statistics.median(r[key] for r in last)
    return a, b, b - a <= allowed(a)


def slope_per_hour(rows, key):
    """Least-squares growth of key per hour over rows, for the reader; None with too few."""
    if len(rows) < 3:
        return None
    xs = [r["elapsed_s"] / 3600 for r in rows]
    ys = [r[key] for r in rows]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    var = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / var if var else None


def contents_change(contents, warmup_s):
    """What the app held more or less of at its last sample than at the first after warm-up
    taken with as many conversation windows open: the lead when a count grows."""
    measured = [(row, held) for row, held in contents if row["elapsed_s"] >= warmup_s]
    if len(measured) < 2:
        return []
    last_row, last = measured[-1]
    first_row, first = next((row, held) for row, held in measured
                            if row["conv_windows"] == last_row["conv_windows"])
    changed = sorted((last.get(k, 0) - first.get(k, 0), k) for k in set(first) | set(last)
                     if last.get(k, 0) != first.get(k, 0))
    if not changed:
        return [f"  En la app, de {first_row['elapsed_s'] / 60:.1f} a "
                f"{last_row['elapsed_s'] / 60:.1f} min: los mismos hilos y descriptores"]
    lines = [f"  En la app, de {first_row['elapsed_s'] / 60:.1f} a "
             f"{last_row['elapsed_s'] / 60:.1f} min ({last_row['conv_windows']} ventana(s)):"]
    for delta, what in sorted(changed, key=lambda c: (-abs(c[0]), c[1])):
        lines.append(f"    {delta:+d} {what} ({first.get(what, 0)} -> {last.get(what, 0)})")
    return lines


def verdict(soak, end):
    opts = soak.opts
    rows = [r for r in soak.samples if r["phase"] == "measure"]
    lines, ok = [], True
    lines.append(f"Muestras: {len(soak.samples)} ({len(rows)} tras {opts.warmup_minutes:g} min "
                 f"de calentamiento); se comparan las medianas del primer y del último tercio.")
    pss_allowed = lambda a: a * opts.pss_tolerance  # noqa: E731
    fd_allowed = lambda a: opts.fd_tolerance  # noqa: E731
    checks = [("PSS total (kiB)", "pss_total_kib", pss_allowed),
              ("PSS app (kiB)", "pss_app_kib", pss_allowed),
              ("PSS red (kiB)", "pss_network_kib", pss_allowed),
              ("PSS web (kiB)", "pss_web_kib", pss_allowed),
              ("PSS anón. (kiB)", "pss_anon_total_kib", pss_allowed),
              ("PSS anón. app", "pss_anon_app_kib", pss_allowed),
              ("fds total", "fds_total", fd_allowed),
              ("fds app", "fds_app", fd_allowed),
              ("fds red", "fds_network", fd_allowed),
              ("fds web", "fds_web", fd_allowed),
              ("hilos app", "threads_app", fd_allowed)]
    for label, key, allowed in checks:
        a, b, flat = flatness(rows, key, allowed)
        if a is None:
            lines.append(f"  {label}: muy pocas muestras para juzgar")
            ok = False
            continue
        change = (b - a) / a * 100 if a else 0.0
        slope = slope_per_hour(rows, key)
        trend = "" if slope is None else f"; tendencia {slope:+.0f}/h"
        lines.append(f"  {label:16} {a:>10.0f} -> {b:>10.0f} ({change:+.1f} %{trend}): "
                     + ("plano" if flat else "CRECE"))
        ok = ok and flat
    # Each window of a conversation has a web process of its own: samples taken with as many
    # windows open are compared with each other too.
    for state in sorted({r["conv_windows"] for r in rows}):
        same = [r for r in rows if r["conv_windows"] == state]
        if len(same) < 6:
            continue
        for label, key, allowed in (("PSS", "pss_total_kib", pss_allowed),
                                    ("PSS anónima", "pss_anon_total_kib", pss_allowed),
                                    ("fds", "fds_total", fd_allowed)):
            a, b, flat = flatness(same, key, allowed)
            lines.append(f"    con {state} ventana(s) de conversación, {label} total: "
                         f"{a:.0f} -> {b:.0f} ({len(same)} muestras): "
                         + ("plano" if flat else "CRECE"))
            ok = ok and flat
    lines += contents_change(soak.contents, opts.warmup_minutes * 60)
    lost = soak.outstanding()
    via = {v: sum(1 for m in soak.messages if m["via"] == v) for v in ("notification", "banner")}
    via["summary"] = len(soak.in_summaries())
    latencies = sorted(m["announced"] - m["written"] for m in soak.messages
                       if m["via"] in ("notification", "banner"))
    lines.append(f"Mensajes escritos: {len(soak.messages)}; anunciados como notificación "
                 f"{via['notification']}, como banner {via['banner']}, en un resumen "
                 f"{via['summary']} (resúmenes: {len(soak.summaries)}); perdidos: {len(lost)}")
    if latencies:
        lines.append(f"  del mensaje al aviso: mediana {statistics.median(latencies):.1f} s, "
                     f"máximo {latencies[-1]:.1f} s")
    lines.append(f"  repetidos: {soak.repeats['notification']} notificaciones, "
                 f"{soak.repeats['banner']} banners (el aviso pendiente que vuelve al enfocar "
                 f"la ventana principal); sin mensaje que les corresponda: {len(soak.unmatched)}")
    for m in lost[:20]:
        lines.append(f"  PERDIDO n.º {m['n']} (conversación {m['id']}): {m['text'][:60]!r}")
    for u in soak.unmatched[:10]:
        lines.append(f"  sin mensaje: {u}")
    c = soak.counters
    lines.append(f"Ventanas de conversación abiertas {c['windows_opened']}, cerradas "
                 f"{c['windows_closed']}, que no aparecieron {c['windows_missing']}")
    lines.append(f"Descargas: {c['downloads_started']} empezadas, {c['downloads_completed']} "
                 f"completas, {c['downloads_failed']} incompletas o ausentes")
    lines.append(f"Final: {json.dumps(end, ensure_ascii=False)}")
    ok = (ok and not lost and not soak.unmatched and c["downloads_failed"] == 0
          and c["downloads_completed"] == c["downloads_started"] and c["windows_missing"] == 0
          and all(end.get(k) for k in ("app_running_at_end", "last_message_announced",
                                       "home_page_answers", "main_window_present"))
          and end.get("badge") == end.get("unread_at_service"))
    lines.append("VEREDICTO: " + ("BIEN" if ok else "MAL")
                 + f" (tolerancia: PSS +{opts.pss_tolerance * 100:.0f} %, descriptores e hilos "
                 f"+{opts.fd_tolerance})")
    return ok, lines


def summary_lines(samples):
    lines = []
    for label, key, scale in (("PSS total MB", "pss_total_kib", 1024),
                              ("PSS app MB", "pss_app_kib", 1024),
                              ("PSS anón. MB", "pss_anon_total_kib", 1024),
                              ("fds total", "fds_total", 1), ("fds app", "fds_app", 1),
                              ("procesos", "processes", 1)):
        values = [r[key] / scale for r in samples]
        if values:
            lines.append(f"  {label:13} inicio {values[0]:8.1f}  fin {values[-1]:8.1f}  "
                         f"mín {min(values):8.1f}  máx {max(values):8.1f}")
    return lines
