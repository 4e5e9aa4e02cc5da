import { useT } from "../strings";
import { Dialog } from "../ui";

export interface PriceGroupsDialogProps {
  customerName: string;
  groupNames: readonly string[];
  /** Group prices are switched off for the whole cart. */
  allOff: boolean;
  onSwitch(off: boolean): void;
  onClose(): void;
}

export function PriceGroupsDialog({ customerName, groupNames, allOff, onSwitch, onClose }: PriceGroupsDialogProps) {
  const t = useT();
  return (
    <Dialog label={t("customer.groups.title")} className="sale-dialog groups-dialog" onClose={onClose}>
      <h2>{t("customer.groups.title")}</h2>
      {groupNames.length > 0 ? (
        <>
          <p>{t("customer.groups.intro", { name: customerName })}</p>
          <ul className="groups-list">
            {groupNames.map((name) => (
              <li key={name}>{name}</li>
            ))}
          </ul>
        </>
      ) : (
        <p className="muted">{t("customer.groups.none")}</p>
      )}
      <p className={allOff ? "pay-warn" : "muted"}>{t(allOff ? "customer.groupsOffNote" : "customer.groups.rule")}</p>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={() => onSwitch(!allOff)}>
          {t(allOff ? "customer.useGroupAll" : "customer.noGroupAll")}
        </button>
        <button type="button" className="primary" data-autofocus="" onClick={onClose}>
          {t("customer.groups.close")}
        </button>
      </div>
    </Dialog>
  );
}
