// The product search of the stock pages: typed words through the catalogue, scanned codes resolved.
import { useCallback, useEffect, useRef, useState } from "react";
import { dbClient } from "../data";
import { resolveScannedCode, scanOverDialog, searchSaleProducts, useScanner, type SaleProduct } from "../devices";
import { errorText, isNativeRuntime, log } from "../shell";
import { useT, type StringKey, type StringValues } from "../strings";
import { readSyncState, syncKeys } from "../sync";

/** A notice kept as its text's key and values, so it is worded in the language on screen, also after a switch. */
export interface Notice {
  key: StringKey;
  values?: StringValues;
}

export type PickHandler = (product: SaleProduct, unitId: string | null) => Notice | null | undefined | void;

export interface ProductSearch {
  query: string;
  setQuery(query: string): void;
  hits: SaleProduct[];
  /** True once the hits of the current query have come. */
  searched: boolean;
  /** The notice's text in the current language. */
  notice: string | null;
  setNotice(notice: Notice | null): void;
  /** The search box's ref: it takes the focus when it appears inside the native shell. */
  box(element: HTMLInputElement | null): void;
  pick(product: SaleProduct, unitId: string | null): void;
  /** A hit taken by the pointer or by Enter: picked, and what is typed next goes on into the search box. */
  pickHit(product: SaleProduct, unitId: string | null): void;
}

const branch = async () => (await readSyncState(dbClient, syncKeys.branchId)) ?? "";

export function useProductSearch(
  onPick: PickHandler,
  keys: { notSoldKey: StringKey; unknownKey: StringKey },
): ProductSearch {
  const t = useT();
  const [query, setQuery] = useState("");
  const [answer, setAnswer] = useState<{ query: string; hits: SaleProduct[] }>({ query: "", hits: [] });
  const [notice, setNotice] = useState<Notice | null>(null);
  const latestPick = useRef(onPick);
  useEffect(() => {
    latestPick.current = onPick;
  });

  const boxElement = useRef<HTMLInputElement | null>(null);
  const box = useCallback((element: HTMLInputElement | null) => {
    boxElement.current = element;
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

  const pickHit = useCallback(
    (product: SaleProduct, unitId: string | null) => {
      pick(product, unitId);
      boxElement.current?.focus();
    },
    [pick],
  );

  useScanner((scan) => {
    // The draft behind an open dialog is out of sight: nothing is added to it.
    if (scanOverDialog(scan, ({ code }) => setNotice({ key: "inventory.scanOverDialog", values: { code } }))) return;
    void (async () => {
      // A scale's label stands for a weight sold, not for one of the product: it is no code here.
      const resolved = await resolveScannedCode(dbClient, await branch(), scan.code);
      if (resolved.kind === "found") pick(resolved.product, resolved.unit.id);
      else if (resolved.kind === "not-sold") setNotice({ key: keys.notSoldKey, values: { code: resolved.code } });
      else setNotice({ key: keys.unknownKey, values: { code: scan.code } });
    })().catch((error: unknown) => log.warn("could not resolve a scanned code", { error: errorText(error) }));
  });

  const searched = query.trim() !== "" && answer.query === query;
  const text = notice && t(notice.key, notice.values);
  return { query, setQuery, hits: searched ? answer.hits : [], searched, notice: text, setNotice, box, pick, pickHit };
}
