import { type KeyboardEvent, type MouseEvent, useEffect, useRef, useState } from "react";
import { dbClient } from "../data";
import { CodedError, errorText, log } from "../shell";
import { formatNumber, hasText, type StringKey, useLanguage, useT } from "../strings";
import { readSyncState, syncKeys } from "../sync";
import { Dialog, useAction } from "../ui";
import type { CartCustomer } from "./cart";
import { newCustomerPrefill } from "./entryParsing";

/** A customer as the picker lists it (the customers module's record). */
export interface PickerCustomer extends CartCustomer {
  code: string | null;
  pending: boolean;
}

/** Where the picker finds and adds customers. */
export interface CustomerDirectory {
  search(text: string): Promise<PickerCustomer[]>;
  create(input: { name: string; phone: string | null; memberId: string; branchId: string }): Promise<{
    customer: PickerCustomer;
    existing: boolean;
  }>;
}

export interface CustomerPickerProps {
  directory: CustomerDirectory;
  current: CartCustomer | null;
  memberId: string;
  onPick(customer: CartCustomer | null): void;
  onClose(): void;
}

export const customerSearchQuietMs = 120;
/** How long after a mode switch a press counted as a double click's second is taken for one. */
const doubleClickMs = 1_000;

export function toCartCustomer(c: PickerCustomer): CartCustomer {
  return {
    id: c.id,
    name: c.name,
    phone: c.phone,
    priceGroupIds: c.priceGroupIds,
    creditLimit: c.creditLimit,
    debtBalance: c.debtBalance,
    pointsBalance: c.pointsBalance,
  };
}

class PickerFailure extends CodedError<"OTHER"> {}

export function CustomerPicker({ directory, current, memberId, onPick, onClose }: CustomerPickerProps) {
  const t = useT();
  const language = useLanguage();
  const [mode, setMode] = useState<"search" | "create">("search");
  const [text, setText] = useState("");
  const [found, setFound] = useState<PickerCustomer[] | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [name, setName] = useState("");
  const [phone, setPhone] = useState("");
  const seq = useRef(0);

  useEffect(() => {
    const mine = ++seq.current;
    if (text.trim() === "") return;
    const timer = setTimeout(() => {
      directory.search(text).then(
        (list) => {
          if (mine !== seq.current) return;
          setFound(list);
          setHighlight(0);
        },
        (failure: unknown) => log.warn("customer search failed", { failure: errorText(failure) }),
      );
    }, customerSearchQuietMs);
    return () => clearTimeout(timer);
  }, [text, directory]);

  useEffect(() => {
    document.querySelector<HTMLElement>(".customer-picker [data-autofocus]")?.focus();
  }, [mode]);

  const create = useAction(async () => {
    const branchId = await readSyncState(dbClient, syncKeys.branchId);
    if (!branchId) throw new PickerFailure("OTHER", "no branch on this machine");
    return directory.create({ name, phone: phone.trim() || null, memberId, branchId });
  }, { onFailure: (failure) => log.warn("could not add the customer", { failure: errorText(failure) }) });

  async function submit() {
    const done = await create.run();
    if (!done) return;
    if (done.value.existing) log.info("a customer with that phone number was already here: using them");
    onPick(toCartCustomer(done.value.customer));
  }

  const shown = text.trim() === "" ? null : found;

  function searchKey(event: KeyboardEvent<HTMLInputElement>) {
    const list = shown ?? [];
    if (event.key === "ArrowDown") {
      event.preventDefault();
      setHighlight((h) => Math.min(h + 1, Math.max(list.length - 1, 0)));
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      setHighlight((h) => Math.max(h - 1, 0));
    } else if (event.key === "Enter") {
      event.preventDefault();
      const hit = list[highlight];
      if (hit) onPick(toCartCustomer(hit));
    }
  }

  // Each mode's buttons come where the other's were: the second press of a double click that
  // switched the mode presses none of them (it would add the customer typed, or switch back).
  const switchedAt = useRef(-Infinity);
  function pressed(event: MouseEvent, run: () => void) {
    if (event.detail > 1 && performance.now() - switchedAt.current < doubleClickMs) return;
    run();
  }
  function switchTo(next: "search" | "create") {
    switchedAt.current = performance.now();
    setMode(next);
  }
  function startCreate() {
    const prefill = newCustomerPrefill(text);
    setName(prefill.name);
    setPhone(prefill.phone);
    create.clearError();
    switchTo("create");
  }

  const errorKey = create.error ? `customer.picker.errors.${create.error}` : null;
  const title = t(mode === "search" ? "customer.picker.title" : "customer.picker.newTitle");

  return (
    <Dialog label={title} className="sale-dialog customer-picker" onClose={onClose}>
      <h2>{title}</h2>
      {/* Both modes keep one body's room, so the buttons under it stay where they are as results
          come and go and when the form takes the list's place. */}
      {mode === "search" ? (
        <>
          <div className="picker-body">
            <input
              type="search"
              className="picker-search"
              data-autofocus=""
              autoComplete="off"
              aria-label={t("customer.picker.placeholder")}
              placeholder={t("customer.picker.placeholder")}
              value={text}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={searchKey}
            />
            {shown === null ? (
              <p className="muted">{t("customer.picker.hint")}</p>
            ) : shown.length === 0 ? (
              <p className="muted">{t("customer.picker.none")}</p>
            ) : (
              <ul className="picker-list" aria-label={t("customer.picker.results")}>
                {shown.map((c, i) => {
                  const contact = [c.phone, c.code].filter(Boolean).join(" · ") || "—";
                  return (
                    <li key={c.id} className={i === highlight ? "highlighted" : undefined} aria-selected={i === highlight}>
                      <button type="button" onClick={() => onPick(toCartCustomer(c))}>
                        <strong>{c.name}</strong>
                        <span className="muted">
                          {contact}
                          {c.pending && ` · ${t("customer.picker.pending")}`}
                        </span>
                        {c.debtBalance > 0 && (
                          <span className="owes">{t("customer.picker.owes", { amount: formatNumber(c.debtBalance, language) })}</span>
                        )}
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </div>
          <div className="dialog-actions">
            {current && (
              <button type="button" className="button" onClick={(e) => pressed(e, () => onPick(null))}>
                {t("customer.picker.walkIn")}
              </button>
            )}
            <button type="button" className="button" onClick={(e) => pressed(e, startCreate)}>
              + {t("customer.picker.add")}
            </button>
            <button type="button" className="button" onClick={(e) => pressed(e, onClose)}>
              {t("customer.picker.close")}
            </button>
          </div>
        </>
      ) : (
        <>
          <div className="picker-body">
            <label className="pay-field">
              <span>{t("customer.picker.name")}</span>
              <input type="text" data-autofocus="" value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <label className="pay-field">
              <span>{t("customer.picker.phone")}</span>
              <input type="tel" value={phone} onChange={(e) => setPhone(e.target.value)} />
            </label>
            <p className="muted">{t("customer.picker.phoneHelp")}</p>
            {errorKey && (
              <p className="error-line" role="alert">
                {t((hasText(errorKey) ? errorKey : "customer.picker.errors.OTHER") as StringKey)}
              </p>
            )}
          </div>
          <div className="dialog-actions">
            <button type="button" className="button" onClick={(e) => pressed(e, () => switchTo("search"))}>
              {t("customer.picker.back")}
            </button>
            <button
              type="button"
              className="primary"
              aria-disabled={create.busy}
              onClick={(e) => pressed(e, () => void submit())}
            >
              {t("customer.picker.create")}
            </button>
          </div>
        </>
      )}
    </Dialog>
  );
}
