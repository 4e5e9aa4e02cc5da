// The product search of the stock pages: typed words through the catalogue, scanned codes resolved.
import { useCallback, useEffect, useRef, useState } from "react";
import { dbClient } from "../data";
import { resolveScannedCode, scanOverDialog, searchSaleProducts, useScanner, type SaleProduct } from "../devices";
import { errorText, isNativeRuntime, log } from "../shell";
import { useT, type StringKey } from "../strings";
import { readSyncState, syncKeys } from "../sync";

export type PickHandler = (product: SaleProduct, unitId: string | null) => string | null | undefined | void;

export interface ProductSearch {
  query: string;
  setQuery(query: string): void;
  hits: SaleProduct[];
  /** True once the hits of the current query have come. */
  searched: boolean;
  notice: string | null;
  setNotice(notice: string | null): void;
  /** The search box's ref: it takes the focus when it appears inside the native shell. */
  box(element: HTMLInputElement | null): void;
  pick(product: SaleProduct, unitId: string | null): void;
}

const branch = async () => (await readSyncState(dbClient, syncKeys.branchId)) ?? "";

export function useProductSearch(
  onPick: PickHandler,
  keys: { notSoldKey: StringKey; unknownKey: StringKey },
): ProductSearch {
  const t = useT();
  const [query, setQuery] = useState("");
  const [answer, setAnswer] = useState<{ query: string; hits: SaleProduct[] }>({ query: "", hits: [] });
  const [notice, setNotice] = useState<string | null>(null);
  const latestPick = useRef(onPick);
  useEffect(() => {
    latestPick.current = onPick;
  });

  const box = useCallback((element: HTMLInputElement | null) => {
    if (element && isNativeRuntime()) element.focus();
  }, []);

  useEffect(() => {
    if (query.trim() === "" || !isNativeRuntime()) return;
    let live = true;
    (async () => searchSaleProducts(dbClient, await branch(), query, 12))()
      .then((hits) => {
        // An answer for a query that has since changed is dropped.
        if (live) setAnswer({ query, hits });
      })
      .catch((error: unknown) => log.warn("could not search the products", { error: errorText(error) }));
    return () => {
      live = false;
    };
  }, [query]);

  const pick = useCallback((product: SaleProduct, unitId: string | null) => {
    setQuery("");
    setNotice(latestPick.current(product, unitId) || null);
  }, []);

  useScanner((scan) => {
    // The draft behind an open dialog is out of sight: nothing is added to it.
    if (scanOverDialog(scan, ({ code }) => setNotice(t("inventory.scanOverDialog", { code })))) return;
    void (async () => {
      // A scale's label stands for a weight sold, not for one of the product: it is no code here.
      const resolved = await resolveScannedCode(dbClient, await branch(), scan.code);
      if (resolved.kind === "found") pick(resolved.product, resolved.unit.id);
      else if (resolved.kind === "not-sold") setNotice(t(keys.notSoldKey, { code: resolved.code }));
      else setNotice(t(keys.unknownKey, { code: scan.code }));
    })().catch((error: unknown) => log.warn("could not resolve a scanned code", { error: errorText(error) }));
  });

  const searched = query.trim() !== "" && answer.query === query;
  return { query, setQuery, hits: searched ? answer.hits : [], searched, notice, setNotice, box, pick };
}
